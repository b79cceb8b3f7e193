// The reader helper's messages: each encoded and decoded back to what was
// sent, and every truncated or overlong payload refused; the server's side
// taking a table answer frame by frame holds it to what its head said.
#include "jetwire/readerprotocol.h"
#include "db/tableanswer.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

namespace korvel::test {
namespace {

using namespace db;

// The two parts of a frame that the decoders take, without the frame's five-byte head. A default
// Frame has kind 0, which decodeRequest refuses, so a split that failed does not go on as some
// request.
struct Frame {
    std::uint8_t kind = 0;
    QByteArray payload;
};

// The kind and payload of one whole frame (the test fails for other bytes).
Frame split(const QByteArray& frame) {
    // A function that returns a value cannot use ASSERT_*, which returns void. Each check is
    // therefore an EXPECT followed by its own early return, so that readFrameHead is not given
    // fewer than the five bytes of a head.
    EXPECT_GE(frame.size(), 5);
    if (frame.size() < 5) return {};
    const std::optional<wire::FrameHead> head = wire::readFrameHead(frame.constData());
    EXPECT_TRUE(head);
    if (!head) return {};
    // Five bytes are the head: four of length and one of kind. A frame of 12 bytes must therefore
    // announce a payload of 7; bytes left over or lacking fail here, before a decoder sees them.
    EXPECT_EQ(qsizetype(head->payloadSize), frame.size() - 5);
    return {head->kind, frame.mid(5)};
}

// Every payload shorter than the whole, and the whole with a byte more, is
// refused by decode.
void expectOnlyTheWholeDecodes(const QByteArray& payload,
                               const std::function<bool(const QByteArray&)>& decodes) {
    EXPECT_TRUE(decodes(payload));
    // The cuts begin at the empty payload. When the whole payload is itself empty, as a close
    // request's is, the loop makes no pass and the byte too many is the one refusal checked.
    for (qsizetype n = 0; n < payload.size(); ++n)
        EXPECT_FALSE(decodes(payload.left(n))) << "cut to " << n << " of " << payload.size();
    EXPECT_FALSE(decodes(payload + '\0')) << "one byte more";
}

// A value as type and text, so that values of every form compare.
QString shown(const QVariant& v) {
    // In Qt 6 a QVariant holding a null QString is not itself null. An empty text thus shows as
    // "QString:" and a missing value as "null", and a codec that turned one into the other would
    // be caught.
    if (v.isNull()) return QStringLiteral("null");
    // The project's own text types are taken out by value and given a prefix each, so a text that
    // should have arrived decoded cannot pass for one still in its stored bytes.
    if (v.metaType() == QMetaType::fromType<UnscrambledText>())
        return QStringLiteral("codes:") + v.value<UnscrambledText>().text;
    if (v.metaType() == QMetaType::fromType<JetText>())
        return QStringLiteral("jet:") + QString::fromLatin1(v.value<JetText>().bytes.toHex());
    // Times compare as instants in milliseconds; the time zone a QDateTime carries is not part of
    // the comparison.
    if (v.typeId() == QMetaType::QDateTime)
        return QStringLiteral("time:") + QString::number(v.toDateTime().toMSecsSinceEpoch());
    // The type's name keeps the number 1 and the text "1" apart. It also keeps an int apart from a
    // qint64, so the rows compared through here must hold their integers as qint64 already.
    return QString::fromLatin1(v.typeName()) + u':' + v.toString();
}

TEST(ReaderProtocol, RequestsComeBackAsSent) {
    // The fields are given values that differ from one another, so that two fields swapped or
    // written in another order would show.
    RowRequest rows;
    rows.columns = {0, 2, 5};
    rows.keyColumn = 2;
    rows.key = QStringLiteral("Борщ «красный»");
    rows.codedColumns = {5};
    rows.keyOffset = 4321;
    // Each case lists what every field of the decoded request must be, not only those its kind
    // carries. An empty entry demands the default, so a path in a schema request or leftover row
    // settings in a close would fail.
    const struct {
        QByteArray frame;
        wire::Kind kind;
        QString path, table;
        RowRequest rows;
    } cases[] = {
        {wire::openRequest(QStringLiteral("/базы/bl_base.mdb")),
         wire::kOpen,
         QStringLiteral("/базы/bl_base.mdb"),
         {},
         {}},
        {wire::schemaRequest(QStringLiteral("Рецепты")),
         wire::kSchema,
         {},
         QStringLiteral("Рецепты"),
         {}},
        {wire::rowsRequest(QStringLiteral("Dishes"), rows),
         wire::kRows,
         {},
         QStringLiteral("Dishes"),
         rows},
        {wire::rowsRequest(QStringLiteral("Dishes"), RowRequest{}),
         wire::kRows,
         {},
         QStringLiteral("Dishes"),
         {}},
        {wire::closeRequest(), wire::kClose, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const Frame f = split(c.frame);
        // The kind steers decodeRequest, so a wrong one ends the test here instead of causing a
        // string of misleading field mismatches.
        ASSERT_EQ(f.kind, c.kind);
        const std::optional<wire::Request> r = wire::decodeRequest(f.kind, f.payload);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->path, c.path);
        EXPECT_EQ(r->table, c.table);
        EXPECT_EQ(r->rows.columns, c.rows.columns);
        EXPECT_EQ(r->rows.keyColumn, c.rows.keyColumn);
        EXPECT_EQ(r->rows.key, c.rows.key);
        EXPECT_EQ(r->rows.codedColumns, c.rows.codedColumns);
        EXPECT_EQ(r->rows.keyOffset, c.rows.keyOffset);
        expectOnlyTheWholeDecodes(f.payload, [&](const QByteArray& p) {
            return wire::decodeRequest(f.kind, p).has_value();
        });
    }
    // Answers' kinds and unknown ones are no request.
    for (std::uint8_t kind : {std::uint8_t(0), std::uint8_t(2), std::uint8_t(wire::kOpened),
                              std::uint8_t(wire::kKeepAlive), std::uint8_t(0xFF)})
        EXPECT_FALSE(wire::decodeRequest(kind, QByteArray())) << int(kind);
}

TEST(ReaderProtocol, OpenedComesBackAsSent) {
    OpenedFile file;
    file.tables = {QStringLiteral("Супы"), QStringLiteral("Salads")};
    file.slowReading = QStringLiteral("файл не отображается в память: mmap");
    file.damage = {QStringLiteral("длина не кратна странице")};
    const Frame ok = split(wire::openedFrame(OpenResult(file)));
    ASSERT_EQ(ok.kind, wire::kOpened);
    const std::optional<OpenResult> opened = wire::decodeOpened(ok.payload);
    ASSERT_TRUE(opened);
    // The result is dereferenced below, which needs a success, so this has to stop the test and
    // not merely note the failure.
    ASSERT_TRUE(opened->ok());
    EXPECT_EQ((*opened)->tables, file.tables);
    EXPECT_EQ((*opened)->slowReading, file.slowReading);
    EXPECT_EQ((*opened)->damage, file.damage);
    expectOnlyTheWholeDecodes(
        ok.payload, [](const QByteArray& p) { return wire::decodeOpened(p).has_value(); });

    // A failure travels in the same kind of frame as a success; cause and error text must both
    // survive, since the receiver has nothing else to tell it why the file did not open.
    const Frame failed = split(wire::openedFrame(
        OpenResult::failure(ReadCause::Failed, QStringLiteral("не является базой данных Jet"))));
    const std::optional<OpenResult> refused = wire::decodeOpened(failed.payload);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(refused->cause(), ReadCause::Failed);
    EXPECT_EQ(refused->error(), QStringLiteral("не является базой данных Jet"));

    // The payload's first byte is a flag, and 2 must be refused rather than read as true.
    // QByteArray is shared until written to, so changing this copy leaves ok.payload as it was.
    QByteArray notABool = ok.payload;
    notABool[0] = 2;
    EXPECT_FALSE(wire::decodeOpened(notABool));
}

TEST(ReaderProtocol, TableHeadsAndEndsComeBackAsSentWithEveryCause) {
    // Running to kLastReadCause makes a newly added cause part of the test, provided that constant
    // is moved along with the enum.
    for (int cause = 0; cause <= int(kLastReadCause); ++cause) {
        SCOPED_TRACE(cause);
        wire::TableHead head;
        head.cause = ReadCause(cause);
        head.error = cause == 0 ? QString() : QStringLiteral("причина %1").arg(cause);
        head.table.name = QStringLiteral("Блюда");
        // A column's type travels as a plain number: 0x7F has to come back as 0x7F, whatever the
        // reader makes of it. Columns and row count are sent with every cause here, so the decoder
        // must not drop them when the cause is a failure.
        head.table.columns = {{QStringLiteral("Код"), int(JetType::Long), 4},
                              {QStringLiteral("Название"), int(JetType::Text), 510},
                              {QStringLiteral("odd"), 0x7F, 0}};
        // The largest 32-bit count would come back changed if it passed through a signed or
        // narrower integer on the way.
        head.rowCount = 0xFFFFFFFFu;
        const Frame h = split(wire::tableHeadFrame(head));
        ASSERT_EQ(h.kind, wire::kTableHead);
        const std::optional<wire::TableHead> back = wire::decodeTableHead(h.payload);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->cause, head.cause);
        EXPECT_EQ(back->error, head.error);
        EXPECT_EQ(back->table.name, head.table.name);
        // The loop below indexes three columns, so a different number must end the test first.
        ASSERT_EQ(back->table.columns.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(back->table.columns[i].name, head.table.columns[i].name);
            EXPECT_EQ(back->table.columns[i].type, head.table.columns[i].type);
            EXPECT_EQ(back->table.columns[i].size, head.table.columns[i].size);
        }
        EXPECT_EQ(back->rowCount, head.rowCount);
        expectOnlyTheWholeDecodes(
            h.payload, [](const QByteArray& p) { return wire::decodeTableHead(p).has_value(); });

        const Frame e = split(wire::tableEndFrame(head.cause, head.error));
        ASSERT_EQ(e.kind, wire::kTableEnd);
        const std::optional<wire::TableEnd> end = wire::decodeTableEnd(e.payload);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->cause, head.cause);
        EXPECT_EQ(end->error, head.error);
        expectOnlyTheWholeDecodes(
            e.payload, [](const QByteArray& p) { return wire::decodeTableEnd(p).has_value(); });
    }
    // A cause past the last there is is refused, not taken for another.
    QByteArray end = split(wire::tableEndFrame(ReadCause::Ok, QString())).payload;
    // The cause is the first byte of the payload, in a table's end and in its head alike; that is
    // why overwriting byte 0 is enough in both checks.
    end[0] = char(int(kLastReadCause) + 1);
    EXPECT_FALSE(wire::decodeTableEnd(end));
    QByteArray head = split(wire::tableHeadFrame(wire::TableHead{})).payload;
    head[0] = char(0xFF);
    EXPECT_FALSE(wire::decodeTableHead(head));

    // A read result's head counts its rows; a failed one has none.
    TableData rows;
    rows.name = QStringLiteral("T");
    rows.columns = {{QStringLiteral("c"), int(JetType::Long), 4}};
    rows.rows = {{1}, {2}, {3}};
    EXPECT_EQ(
        wire::decodeTableHead(split(wire::tableHeadFrame(ReadResult(rows))).payload)->rowCount, 3u);
    // tableHeadFrame also takes a ReadResult. From a failed one it can send just the cause and the
    // error, so the receiver gets no columns and a count of 0.
    const std::optional<wire::TableHead> failed = wire::decodeTableHead(
        split(wire::tableHeadFrame(ReadResult::failure(ReadCause::NoSuchTable, QString())))
            .payload);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->cause, ReadCause::NoSuchTable);
    EXPECT_TRUE(failed->table.columns.isEmpty());
    EXPECT_EQ(failed->rowCount, 0u);
}

TEST(ReaderProtocol, EmptyAnswersAreEmpty) {
    for (const QByteArray& frame : {wire::closedFrame(), wire::keepAliveFrame()}) {
        const Frame f = split(frame);
        EXPECT_TRUE(f.kind == wire::kClosed || f.kind == wire::kKeepAlive);
        EXPECT_TRUE(wire::decodeEmpty(f.payload));
        // An empty answer is a bare head with length 1, for the kind alone. Even a single zero
        // byte of payload is refused.
        EXPECT_FALSE(wire::decodeEmpty(QByteArray(1, '\0')));
    }
}

TEST(ReaderProtocol, FrameHeadsOfNoFrameAreRefused) {
    // Builds a head by hand: the length with its low byte first, then the kind. Length 1 gives the
    // bytes 01 00 00 00 and the kind.
    const auto head = [](std::uint32_t length) {
        char bytes[5] = {char(length & 0xFF), char((length >> 8) & 0xFF),
                         char((length >> 16) & 0xFF), char(length >> 24), char(wire::kRowChunk)};
        return wire::readFrameHead(bytes);
    };
    EXPECT_FALSE(head(0));  // not even a kind
    // The length counts the kind byte, so the payload is one less: length 1 means a payload of 0,
    // and the longest frame allowed carries kMaxFrame - 1 bytes.
    EXPECT_EQ(head(1)->payloadSize, 0u);
    EXPECT_EQ(head(1)->kind, wire::kRowChunk);
    EXPECT_EQ(head(wire::kMaxFrame)->payloadSize, wire::kMaxFrame - 1);
    EXPECT_FALSE(head(wire::kMaxFrame + 1));
    // Read as a signed 32-bit number this length would be -1 and slip under an upper limit, so it
    // is checked apart from the one just past the limit.
    EXPECT_FALSE(head(0xFFFFFFFFu));
}

// Rows of values of every form the wire has, sent in chunks and taken back
// (integers of every width travel as 64 bits).
TEST(ReaderProtocol, RowChunksComeBackAsSent) {
    // The odd 123 milliseconds show whether times keep more than whole seconds.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1735689599123, QTimeZone::utc());
    QList<QVariantList> rows;
    // Six values, like every row here, because the width is given once for a whole chunk. "1234"
    // is sent as ordinary text and must stay so, though it looks like a group of codes; the
    // shifted integer, -1099511627776, does not fit in 32 bits.
    rows.append({QVariant(), QVariant(QStringLiteral("борщ")), QVariant(QStringLiteral("1234")),
                 QVariant(qint64(-1) << 40), QVariant(-0.1), QVariant(true)});
    // The byte array is given its length because it starts with a zero byte; without the 3 it
    // would be built empty.
    rows.append({QVariant(false), QVariant(when), QVariant(QByteArray("\0\1\2", 3)),
                 QVariant::fromValue(UnscrambledText{QStringLiteral("Щи")}), QVariant(qint64(42)),
                 QVariant(QString())});
    // Past one chunk's bytes, so that they come in more than one.
    for (int i = 0; i < 3000; ++i)
        rows.append({QVariant(qint64(i)), QVariant(QString(60, QChar(u'ж'))), QVariant(),
                     QVariant(), QVariant(double(i) / 7), QVariant()});
    QList<QByteArray> frames;
    ASSERT_TRUE(wire::forEachRowChunk(rows, [&](const QByteArray& f) {
        frames.append(f);
        return true;
    }));
    // With a single chunk the test would still pass but would say nothing about rows split over
    // several, so the sample must stay large enough.
    ASSERT_GT(frames.size(), 1);
    QList<QVariantList> back;
    std::uint32_t counted = 0;
    for (const QByteArray& frame : frames) {
        const Frame f = split(frame);
        ASSERT_EQ(f.kind, wire::kRowChunk);
        // A count that cannot be read adds 0, which leaves the total short and fails the
        // comparison after the loop.
        counted += wire::rowChunkCount(f.payload).value_or(0);
        // decodeRowChunk appends, so the chunks must be taken in the order they were sent. The
        // width, 6, comes from the caller: a chunk holds a row count and then the values one after
        // another, with nothing to mark where a row ends.
        ASSERT_TRUE(wire::decodeRowChunk(f.payload, 6, back));
    }
    EXPECT_EQ(counted, std::uint32_t(rows.size()));
    ASSERT_EQ(back.size(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r)
        for (qsizetype c = 0; c < 6; ++c)
            ASSERT_EQ(shown(back[r][c]), shown(rows[r][c])) << r << ", " << c;

    // A chunk read with the width it was written with, cut or overlong, is refused.
    wire::Encoder one(wire::kRowChunk);
    // A chunk written by hand: one row, whose three values follow the count directly.
    one.u32(1);
    one.value(QStringLiteral("щи"));
    one.value(QStringLiteral("1234"));
    one.value(QVariant(7));
    QList<QVariantList> sink;
    expectOnlyTheWholeDecodes(split(one.frame()).payload, [&](const QByteArray& p) {
        // Rows are appended to the list given, so it is emptied before each try.
        sink.clear();
        return wire::decodeRowChunk(p, 3, sink);
    });
    const Frame first = split(frames.constFirst());
    // More rows than values, and a tag no value has.
    QByteArray more = first.payload;
    more[0] = char(0xFF);
    EXPECT_FALSE(wire::decodeRowChunk(more, 6, sink));
    wire::Encoder e(wire::kRowChunk);
    e.u32(1);
    // The byte straight after the count is the first value's tag, which is what 0xEE stands in for
    // here.
    e.u8(0xEE);
    EXPECT_FALSE(wire::decodeRowChunk(split(e.frame()).payload, 1, sink));
    // The row count takes four bytes, so three cannot hold one.
    EXPECT_FALSE(wire::rowChunkCount(QByteArray(3, '\0')));
}

// A Jet 4 text goes as it is stored (or as its codes) and comes back decoded.
TEST(ReaderProtocol, StoredTextsArriveDecoded) {
    // "Ab" uncompressed (UCS-2), and "1234" compressed (FF FE, then bytes).
    const unsigned char plain[] = {'A', 0, 'b', 0};
    // After the FF FE mark each byte is one character, so this is the text "12341075", two groups
    // of four digits.
    const unsigned char digits[] = {0xFF, 0xFE, '1', '2', '3', '4', '1', '0', '7', '5'};
    wire::Encoder e(wire::kRowChunk);
    e.u32(1);
    e.jetText(plain, int(sizeof plain));
    e.jetTextOrCodes(digits, int(sizeof digits), 1000);  // 1234 - 1000, 1075 - 1000
    e.jetTextOrCodes(plain, int(sizeof plain), 1000);    // not groups: as stored
    QList<QVariantList> rows;
    ASSERT_TRUE(wire::decodeRowChunk(split(e.frame()).payload, 3, rows));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(shown(rows[0][0]), QStringLiteral("QString:Ab"));
    // The groups less the offset of 1000 are 234 and 75. In Windows-1251, 234 is the Cyrillic
    // small letter U+043A and 75 is the Latin K. The "codes:" prefix checks that the value arrives
    // as UnscrambledText and not as a plain string.
    EXPECT_EQ(shown(rows[0][1]), QStringLiteral("codes:") + QChar(0x043A) + u'K');
    EXPECT_EQ(shown(rows[0][2]), QStringLiteral("QString:Ab"));
}

// What an answer's frames are, as the helper would send them.
QByteArray headOf(std::uint32_t rowCount, ReadCause cause = ReadCause::Ok) {
    wire::TableHead head;
    head.cause = cause;
    head.table.name = QStringLiteral("T");
    head.table.columns = {{QStringLiteral("n"), int(JetType::Long), 4}};
    head.rowCount = rowCount;
    return wire::tableHeadFrame(head);
}

// The values start again from 0 in each chunk, so chunkOf(3) gives 0, 1, 2. They tell a row's
// place within its chunk, not within the whole answer.
QByteArray chunkOf(int rows) {
    wire::Encoder e(wire::kRowChunk);
    e.u32(std::uint32_t(rows));
    for (int i = 0; i < rows; ++i) e.intValue(i);
    return e.frame();
}

AnswerStep feed(TableAnswer& answer, const QByteArray& frame) {
    const Frame f = split(frame);
    return answer.take(f.kind, f.payload);
}

TEST(TableAnswer, TakesAnAnswerAsItsHeadSays) {
    using S = AnswerStep;
    const QByteArray endOk = wire::tableEndFrame(ReadCause::Ok, QString());
    const QByteArray endChanged =
        wire::tableEndFrame(ReadCause::Changed, QStringLiteral("файл изменён во время чтения"));
    // Each frame is paired with the step it must lead to. A case ends at its first Complete or
    // Malformed, so what further frames would do after that is not tested.
    const struct {
        const char* what;
        bool rows;
        QList<QByteArray> frames;
        QList<S> steps;
    } cases[] = {
        {"a schema", false, {headOf(0)}, {S::Complete}},
        {"a schema that counts rows", false, {headOf(1)}, {S::Malformed}},
        {"rows in two chunks",
         true,
         {headOf(3), chunkOf(2), chunkOf(1), endOk},
         {S::More, S::More, S::More, S::Complete}},
        {"no rows", true, {headOf(0), endOk}, {S::More, S::Complete}},
        {"more rows than counted", true, {headOf(1), chunkOf(2)}, {S::More, S::Malformed}},
        {"an Ok end before the rows",
         true,
         {headOf(2), chunkOf(1), endOk},
         {S::More, S::More, S::Malformed}},
        {"a Changed end before the rows",
         true,
         {headOf(2), chunkOf(1), endChanged},
         {S::More, S::More, S::Complete}},
        {"a chunk first", true, {chunkOf(1)}, {S::Malformed}},
        {"a second head", true, {headOf(1), headOf(1)}, {S::More, S::Malformed}},
        {"a keep-alive's kind", true, {headOf(1), wire::keepAliveFrame()}, {S::More, S::Malformed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first argument says whether rows are awaited: without them the head alone completes
        // the answer, with them an end frame is needed even for no rows. The second is the limit
        // on what the rows may take, 1 MiB, far above what these few need.
        TableAnswer answer(c.rows, 1 << 20);
        ASSERT_EQ(c.frames.size(), c.steps.size());
        for (qsizetype i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(feed(answer, c.frames[i]), c.steps[i]) << "frame " << i;
    }
}

TEST(TableAnswer, GivesTheRowsOrTheEndsCause) {
    TableAnswer whole(true, 1 << 20);
    feed(whole, headOf(3));
    feed(whole, chunkOf(3));
    ASSERT_EQ(feed(whole, wire::tableEndFrame(ReadCause::Ok, QString())), AnswerStep::Complete);
    const ReadResult rows = whole.result();
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows->name, QStringLiteral("T"));
    ASSERT_EQ(rows->rows.size(), 3);
    // The third row of chunkOf(3) holds 2, so the rows have kept their order.
    EXPECT_EQ(rows->rows[2][0].toInt(), 2);

    TableAnswer cut(true, 1 << 20);
    feed(cut, headOf(3));
    feed(cut, chunkOf(1));
    // The head said Ok and promised three rows, and one came. The end's cause overrides the
    // head's, so the result is a failure and not a short table.
    feed(cut, wire::tableEndFrame(ReadCause::OverBudget, QStringLiteral("ответ больше предела")));
    const ReadResult over = cut.result();
    EXPECT_EQ(over.cause(), ReadCause::OverBudget);
    EXPECT_EQ(over.error(), QStringLiteral("ответ больше предела"));

    TableAnswer missing(false, 1 << 20);
    // A failure known at the start is in the head itself, and the result takes its cause from
    // there with no end frame.
    feed(missing, headOf(0, ReadCause::NoSuchTable));
    EXPECT_EQ(missing.result().cause(), ReadCause::NoSuchTable);

    // Handed over a chunk at a time, with the head; none kept.
    int chunks = 0;
    qsizetype handed = 0;
    // The list is passed by a plain reference, so a receiver may move the rows out. The callback
    // is given to the answer by its address; being declared before the answer, it is destroyed
    // after it.
    const TableAnswer::RowChunk take = [&](const TableData& head, QList<QVariantList>& got) {
        EXPECT_EQ(head.name, QStringLiteral("T"));
        ++chunks;
        handed += got.size();
    };
    TableAnswer streamed(true, 1 << 20, &take);
    feed(streamed, headOf(5));
    feed(streamed, chunkOf(2));
    feed(streamed, chunkOf(3));
    feed(streamed, wire::tableEndFrame(ReadCause::Ok, QString()));
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(handed, 5);
    // The answer still ends as a success with its 2 + 3 rows checked against the head's 5, but its
    // own row list is empty because the callback had them.
    const ReadResult after = streamed.result();
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(after->rows.isEmpty());
}

// What the rows would take here is counted before they are made.
TEST(TableAnswer, RefusesRowsPastWhatItTakes) {
    TableAnswer answer(true, 64 * 1024);
    // The head claims the largest count there is, so that the chunk is not refused for having more
    // rows than announced and the limit is what decides.
    feed(answer, headOf(0xFFFFFFFFu));
    wire::Encoder e(wire::kRowChunk);
    // At even one byte a row, 100000 rows exceed the 65536 allowed. No values follow the count, so
    // TooLarge instead of Malformed shows that the limit is applied before the values are read.
    e.u32(100000);  // rows claimed in a few bytes
    EXPECT_EQ(feed(answer, e.frame()), AnswerStep::TooLarge);
}

}  // namespace
}  // namespace korvel::test
