#include "base/operator.h"
#include "base/modalstate.h"
#include "base/plainoperator.h"

#include "base/logstream.h"

#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

using namespace korvel;

TEST(ErrorBox, TextAndTitle) {
    PlainOperator op;
    setCurrentOperator(&op);
    ErrorBox("Сообщение", "", "", 0);
    setCurrentOperator(nullptr);
    ASSERT_EQ(op.shown().size(), 1);
    EXPECT_EQ(op.shown()[0].text, QStringLiteral("Сообщение\r\r\rКод: 0"));
    EXPECT_EQ(op.shown()[0].title, QStringLiteral("Велдора"));
    EXPECT_EQ(op.shown()[0].icon, BoxIcon::Error);
}

TEST(PlainOperator, AnswersFromItsTable) {
    PlainOperator op;
    // The key need only occur within the box's text. A box that matches no key gets No when it
    // offers Yes and No, and Ok when it offers only Ok.
    op.setAnswer("пароль", BoxAnswer::Yes);
    EXPECT_EQ(op.showBox("Ошибочный пароль", "", BoxIcon::Warning, BoxButtons::YesNo),
              BoxAnswer::Yes);
    EXPECT_EQ(op.showBox("Выходим?", "", BoxIcon::Question, BoxButtons::YesNo), BoxAnswer::No);
    EXPECT_EQ(op.showBox("Info", "", BoxIcon::None, BoxButtons::Ok), BoxAnswer::Ok);
}

TEST(PlainOperator, HeldQuestionKeepsTheModalStateOpenUntilAnswered) {
    PlainOperator op;
    op.setHoldQuestions(true);
    bool sawOpen = false;
    int closedSignals = 0;
    QObject::connect(&ModalState::instance(), &ModalState::closed, [&] { ++closedSignals; });
    // showBox does not return until the question is answered, so the answer has to be scheduled
    // before the call and arrives from the event loop that runs while the question is held.
    QTimer::singleShot(10, [&] {
        sawOpen = ModalState::instance().isOpen() && op.questionOpen();
        op.answerHeld(BoxAnswer::Yes);
    });
    EXPECT_EQ(op.showBox("Продолжить?", "", BoxIcon::Question, BoxButtons::YesNo), BoxAnswer::Yes);
    EXPECT_TRUE(sawOpen);
    EXPECT_FALSE(ModalState::instance().isOpen());
    EXPECT_EQ(closedSignals, 1);
}

// A pipe that the operator's log stream writes to; read() takes what came.
class EchoPipe {
public:
    explicit EchoPipe(LogStream::Clock clock = {}) {
        EXPECT_EQ(::pipe2(m_fds, O_CLOEXEC), 0);
        stream = std::make_unique<LogStream>(m_fds[1], std::move(clock));
    }
    ~EchoPipe() {
        stream.reset();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    QString read() {
        QByteArray all;
        char buffer[65536];
        pollfd p{m_fds[0], POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(m_fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            all.append(buffer, n);
        }
        return QString::fromUtf8(all);
    }
    std::unique_ptr<LogStream> stream;

private:
    int m_fds[2] = {-1, -1};
};

TEST(PlainOperator, EchoTurnsCarriageReturnsIntoLineBreaks) {
    EchoPipe pipe;
    PlainOperator op(pipe.stream.get());
    op.writeLog("a\rb");
    op.showNotice("Нет места", "", BoxIcon::None);
    EXPECT_EQ(pipe.read(), QStringLiteral("a\nb\n[Лирдана] Нет места\n"));
}

// A client's text quoted in a line keeps its control characters visible on
// the stream, while the line's own CR still breaks it; what is kept for the
// window and the tests is the text as it came.
TEST(PlainOperator, AQuotedClientTextCannotForgeLines) {
    EchoPipe pipe;
    PlainOperator op(pipe.stream.get());
    setCurrentOperator(&op);
    const QString forged =
        QStringLiteral("x\r\nСервер остановлен! 01.01.2024 00:00\n") + QChar(0) + u'y';
    writeLogQuoting(QStringLiteral("Неизвестная команда для сервера: '"), forged,
                    QStringLiteral("'\rвторая строка"));
    writeMessQuoting(QStringLiteral("Сообщение: '"), QStringLiteral("a\tb\x7f"),
                     QStringLiteral("'"));
    setCurrentOperator(nullptr);
    // Control characters in the quoted part become their Unicode control pictures: CR is U+240D,
    // LF is U+240A, NUL is U+2400 and DEL is U+2421. A tab stays as it is.
    EXPECT_EQ(pipe.read(),
              QStringLiteral("Неизвестная команда для сервера: 'x\u240D\u240AСервер остановлен! "
                             "01.01.2024 00:00\u240A\u2400y'\nвторая строка\n"
                             "Сообщение: 'a\tb\u2421'\n"));
    EXPECT_EQ(op.logLines(), QStringList{QStringLiteral("Неизвестная команда для сервера: '") +
                                         forged + QStringLiteral("'\rвторая строка")});
}

// A reader that does not read never blocks the writer: what does not fit is
// counted and dropped, a line begun is finished, and one line says how many
// were dropped once writing works again.
TEST(LogStream, NeverBlocksAndCountsWhatItDrops) {
    EchoPipe pipe;
    // Lines that differ: an equal one would be left out as a repeat.
    const QString line = QString(1000, QLatin1Char('z'));
    for (int i = 0; i < 200; ++i)
        pipe.stream->writeText(line + QString::number(i), LogPriority::Info);
    EXPECT_GT(pipe.stream->dropped(), 0);
    QString got = pipe.read();
    pipe.stream->writeText(QStringLiteral("дальше"), LogPriority::Info);
    got += pipe.read();
    EXPECT_EQ(pipe.stream->dropped(), 0);
    QStringList lines = got.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.takeLast(), QString());
    ASSERT_EQ(lines.takeLast(), QStringLiteral("дальше"));
    const QRegularExpression note(QStringLiteral("^Не записано строк журнала: (\\d+)$"));
    qint64 whole = 0, dropped = 0;
    for (const QString& l : lines) {
        if (l.startsWith(line)) {
            ++whole;
            continue;
        }
        const auto m = note.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.left(80).toStdString();
        dropped += m.captured(1).toLongLong();
    }
    EXPECT_GT(whole, 0);
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(whole + dropped, 200);
}

// One fault that every request meets is one line a minute: repeats of a
// text are left out for a minute and then counted in one line, per text.
TEST(LogStream, ATextRepeatedWithinAMinuteIsWrittenOnceAndCounted) {
    qint64 now = 1000;
    EchoPipe pipe([&now] { return now; });
    const QString fault = QStringLiteral("База повреждена: таблица 'Supy' не читается");
    const QString other = QStringLiteral("Подключили клиента");
    for (int i = 0; i < 10000; ++i) {
        pipe.stream->writeText(fault, LogPriority::Info);
        if (i % 1000 == 0) pipe.stream->writeText(other, LogPriority::Info);
        now += 2;  // 10,000 requests in 20 s
    }
    EXPECT_EQ(pipe.read(), fault + u'\n' + other + u'\n');

    // A minute on, the timer's flush: one count per text, then quiet.
    now = 1000 + LogStream::kRepeatWindowMs;
    pipe.stream->flushRepeats();
    EXPECT_EQ(pipe.read(), fault + QStringLiteral(" … повторено 9999 раз\n") + other +
                               QStringLiteral(" … повторено 9 раз\n"));
    pipe.stream->flushRepeats();
    EXPECT_EQ(pipe.read(), QString());

    // Past the minute both are forgotten: a text is written again and its
    // repeats are counted anew, at the next minute's first write.
    pipe.stream->writeText(other, LogPriority::Info);
    pipe.stream->writeText(other, LogPriority::Info);
    pipe.stream->writeText(other, LogPriority::Info);
    now += LogStream::kRepeatWindowMs;
    pipe.stream->writeText(other, LogPriority::Info);
    EXPECT_EQ(pipe.read(),
              other + u'\n' + other + QStringLiteral(" … повторено 2 раз\n") + other + u'\n');

    // A text whose minute ends between two flushes is counted before it is
    // written again; the end of the stream counts the rest.
    now += 30000;
    pipe.stream->flushRepeats();
    pipe.stream->writeText(other, LogPriority::Info);
    now += LogStream::kRepeatWindowMs - 29000;
    pipe.stream->writeText(other, LogPriority::Info);
    pipe.stream->writeText(other, LogPriority::Info);
    EXPECT_EQ(pipe.read(), other + QStringLiteral(" … повторено 1 раз\n") + other + u'\n');
    pipe.stream.reset();
    EXPECT_EQ(pipe.read(), other + QStringLiteral(" … повторено 1 раз\n"));
}

// On the journal's stream every line carries its priority, so a text can
// never set one of its own.
TEST(LogStream, OnTheJournalEveryLineHasItsPriority) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fds[1], &st), 0);
    const QByteArray id =
        QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
    qputenv("JOURNAL_STREAM", id);
    {
        LogStream stream(fds[1]);
        EXPECT_TRUE(stream.isJournal());
        PlainOperator op(&stream);
        op.writeLog(QStringLiteral("<3>a\rb"));
        op.showBox(QStringLiteral("плохо"), QString(), BoxIcon::Error, BoxButtons::Ok);
        // A box of several lines is one entry, without its empty lines.
        op.showBox(QStringLiteral("нет базы\rв папке: /x\r\n\r\n \nКод: 0"), QString(),
                   BoxIcon::Error, BoxButtons::Ok);
        op.showBox(QStringLiteral("Продолжить?"), QString(), BoxIcon::Question, BoxButtons::YesNo);
    }
    qunsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(LogStream(fds[1]).isJournal());
    char buffer[512] = {};
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    EXPECT_EQ(QString::fromUtf8(buffer, int(qMax<ssize_t>(n, 0))),
              QStringLiteral("<6><3>a\n<6>b\n<5>[Лирдана] плохо\n"
                             "<5>[Лирдана] нет базы в папке: /x Код: 0\n"
                             "<4>[Лирдана] Продолжить?\n"));
    ::close(fds[0]);
    ::close(fds[1]);
}

// The operator keeps only the newest lines, each cut to a window's length.
TEST(PlainOperator, KeepsARingOfTheNewestLines) {
    PlainOperator op;
    for (int i = 0; i < 2500; ++i) op.writeLog(QString::number(i));
    ASSERT_EQ(op.logLines().size(), PlainOperator::kRecentLines);
    EXPECT_EQ(op.logLines().first(), QStringLiteral("1500"));
    EXPECT_EQ(op.logLines().last(), QStringLiteral("2499"));
    for (int i = 0; i < 300; ++i) op.writeMess(QString(100000, QLatin1Char('m')));
    // One character more than the limit, for the ellipsis that marks the cut.
    EXPECT_EQ(op.messLines().last().size(), PlainOperator::kRecentTextChars + 1);
    EXPECT_TRUE(op.messLines().last().endsWith(QChar(0x2026)));
    // A QChar takes two bytes, hence the factor 2 against a limit in bytes.
    EXPECT_LE(op.messLines().size() * (PlainOperator::kRecentTextChars + 1) * 2,
              PlainOperator::kRecentBytes);
    for (int i = 0; i < 2500; ++i) op.showNotice(QString::number(i), QString(), BoxIcon::None);
    EXPECT_EQ(op.shown().size(), PlainOperator::kRecentLines);
}

TEST(PlainOperator, BurstOfEqualNoticesIsWrittenOnceWithACount) {
    EchoPipe pipe;
    {
        // The inner scope matters: the last count, "ещё 1", is written only when the operator is
        // destroyed, and the pipe is read after that.
        PlainOperator op(pipe.stream.get());
        for (int i = 0; i < 5; ++i) op.showNotice("Ошибка получения значения", "", BoxIcon::None);
        op.writeLog("дальше");
        op.showNotice("Нет места", "", BoxIcon::None);
        op.showNotice("Нет места", "", BoxIcon::None);
        EXPECT_EQ(op.shown().size(), 7);  // every notice is still recorded
    }
    EXPECT_EQ(pipe.read(), QStringLiteral("[Лирдана] Ошибка получения значения\n"
                                          "[Лирдана] Ошибка получения значения (ещё 4)\n"
                                          "дальше\n"
                                          "[Лирдана] Нет места\n"
                                          "[Лирдана] Нет места (ещё 1)\n"));
}
