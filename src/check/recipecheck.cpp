#include "recipecheck.h"

#include "base/baserefusal.h"
#include "base/environment.h"
#include "base/numbers.h"
#include "db/dbase.h"
#include "db/fieldslots.h"
#include "db/itemcodes.h"
#include "db/requestscope.h"
#include "jetwire/scrambledform.h"
#include "recipes/clsprods.h"
#include "recipes/colbludo.h"
#include "recipes/composition.h"
#include "recipes/recipe_request.h"
#include "recipes/recipetable.h"

#include <algorithm>

namespace korvel::check {

namespace {

// A position of the recipe as the calculation left it, as far as the check
// looks at it.
struct Position {
    QString kod;
    QString parent;  // ID_Prod, the parent's item code
    QString name;
    std::optional<int> number;  // the item number, none when it cannot be read
};

std::optional<int> itemNumberOf(const QString& code) {
    if (code.isEmpty()) return std::nullopt;  // Num_Item would log it once more
    try {
        return Num_Item(code);
    } catch (const Failure&) {
        return std::nullopt;
    }
}

std::vector<Position> positionsRead() {
    std::vector<Position> out;
    try {
        const colBludo& recipe = Recipes()(1);
        out.reserve(size_t(recipe.Count()));
        for (const auto& item : recipe) {
            const clsProds& p = *item->clsProds();
            Position position{p.kodText(), p.ID_Prod, p.FullName, std::nullopt};
            position.number = itemNumberOf(position.kod);
            out.push_back(std::move(position));
        }
    } catch (const Failure&) {
    }
    return out;
}

// The working tables' columns that hold texts by design: a fold or the
// totals pass over them with a type mismatch in every recipe.
bool isTextColumn(int column) {
    switch (column) {
        case rec::ShortName:
        case rec::FullName:
        case rec::Num_In_Base:
        case rec::ID_Price:
        case rec::ID_Prod:
        case rec::ID:
        case rec::Kod:
        case rec::NumInBaseCopy:
        case rec::ND:
        case rec::Expand:
        case rec::Merged:
            return true;
        default:
            return false;
    }
}

// The dish table's column behind a working tables' column.
std::optional<QString> tableColumnOf(int column) {
    if ((column >= rec::SV && column <= rec::Kl) || column == rec::CGir || column == rec::CUg)
        return QStringLiteral("l23");
    switch (column) {
        case rec::Netto:
            return QStringLiteral("l18");
        case rec::Brutto:
            return QStringLiteral("l17");
        case rec::Yield:
            return QStringLiteral("l2");
        case rec::ParentRow:
            return QStringLiteral("l13");
        default:
            return std::nullopt;
    }
}

Kind kindOf(Error error, Failure::Cause cause) {
    switch (error) {
        case Error::TypeMismatch:
        case Error::InvalidArgument:
            return Kind::NumberUnreadable;
        case Error::Overflow:
            return cause == Failure::Cause::ZeroByZero ? Kind::ZeroByZero : Kind::Overflow;
        case Error::DivisionByZero:
            return Kind::DivisionByZero;
        default:
            return Kind::Other;
    }
}

class Classifier {
public:
    Classifier(const RecipeToCheck& recipe, std::vector<Position> positions)
        : m_recipe(recipe), m_positions(std::move(positions)) {}

    void add(Kind kind, Severity severity, const QString& text, int position = 0,
             std::optional<QString> column = std::nullopt) {
        Finding f;
        f.group = m_recipe.group;
        f.code = m_recipe.code;
        f.kind = kind;
        f.severity = severity;
        f.text = text;
        if (position >= 1) {
            f.position = position;
            if (position <= int(m_positions.size()))
                f.product = m_positions[size_t(position - 1)].kod;
        }
        f.column = std::move(column);
        // One finding for one fault: a test and the step it guards fail
        // alike; a 0 / 0 passed over is told once for its row.
        for (const Finding& known : m_findings)
            if (known.kind == f.kind && known.position == f.position &&
                (known.column == f.column || f.kind == Kind::ZeroByZero) &&
                (f.kind != Kind::Other || known.text == f.text))
                return;
        m_findings.push_back(std::move(f));
    }

    // The position of a working tables' row: the dish's for row 1, else the
    // semi-finished position whose item number it is.
    int positionOfRow(int row) const {
        for (size_t i = 0; i < m_positions.size() && row > 0; ++i) {
            const Position& p = m_positions[i];
            if (row == 1 ? Is_Bld(p.kod) : (Is_Pfx(p.kod) && p.number == row)) return int(i) + 1;
        }
        return 0;
    }

    void skipped(const CheckContext::Skipped& s) {
        const QString stage = QString::fromLatin1(s.place.stage ? s.place.stage : "");
        const QString what = QStringLiteral("%1 (%2)").arg(s.text).arg(int(s.error));
        if (stage == QLatin1String("read")) {
            std::optional<QString> column;
            if (s.place.field && s.place.field[0] == 'l')
                column = QString::fromLatin1(s.place.field);
            // A composition list shorter than the places read.
            const Kind kind =
                s.error == Error::SubscriptOutOfRange && column == QLatin1String("l23")
                    ? Kind::CompositionMissing
                    : kindOf(s.error, s.cause);
            add(kind, kind == Kind::ZeroByZero ? Severity::None : Severity::Reply,
                QStringLiteral("чтение: ") + what, s.place.row, column);
            return;
        }
        if (s.error == Error::TypeMismatch &&
            (stage == QLatin1String("fold") || stage == QLatin1String("totals")) &&
            isTextColumn(s.place.column))
            return;  // a text column, by design
        const Kind kind = kindOf(s.error, s.cause);
        // 0 / 0 leaves a sum as it was (as 0 would) except in the totals,
        // where the value stays empty in the reply.
        const Severity severity = kind == Kind::ZeroByZero && stage != QLatin1String("totals")
                                      ? Severity::None
                                      : Severity::Reply;
        add(kind, severity, QStringLiteral("расчёт (%1): ").arg(stage) + what,
            positionOfRow(s.place.row), tableColumnOf(s.place.column));
    }

    // The recipe's shape: every line's item code readable, every parent
    // present, products at all.
    void shape() {
        bool products = false;
        for (size_t i = 0; i < m_positions.size(); ++i) {
            const Position& p = m_positions[i];
            const int at = int(i) + 1;
            const bool dish = Is_Bld(p.kod);
            if (!dish && !Is_Pfx(p.kod) && !Is_Pro(p.kod)) {
                add(Kind::Other, Severity::Reply,
                    QStringLiteral("код позиции '%1' не блюдо, не полуфабрикат и не продукт: "
                                   "позиция не входит в расчёт")
                        .arg(p.kod),
                    at, QStringLiteral("l15"));
                continue;
            }
            if (Is_Pro(p.kod)) products = true;
            if (!p.number && !Is_Pro(p.kod)) {
                add(Kind::NumberUnreadable, Severity::Reply,
                    QStringLiteral("номер позиции в коде '%1' не читается").arg(p.kod), at,
                    QStringLiteral("l15"));
                continue;
            }
            if (dish) continue;
            const auto parent = itemNumberOf(p.parent);
            const bool found =
                parent && std::any_of(m_positions.begin(), m_positions.end(), [&](auto& q) {
                    return (Is_Bld(q.kod) || Is_Pfx(q.kod)) && q.number == *parent && &q != &p;
                });
            if (!found)
                add(Kind::ProductMissing, Severity::Reply,
                    QStringLiteral("позиция '%1' (%2) ссылается на отсутствующую позицию '%3': "
                                   "в итоги не входит")
                        .arg(p.name, p.kod, p.parent),
                    at, QStringLiteral("l13"));
        }
        if (!products && !m_positions.empty())
            add(Kind::NoProducts, Severity::Reply,
                QStringLiteral("в рецептуре нет ни одного продукта"));
    }

    size_t size() const { return m_findings.size(); }
    // The findings in the order of the recipe's rows (those of no row
    // first), each with the dish's name.
    std::vector<Finding> take() {
        QString name = m_recipe.code;
        for (const Position& p : m_positions)
            if (Is_Bld(p.kod) && !p.name.isEmpty()) {
                name = p.name;
                break;
            }
        for (Finding& f : m_findings) f.recipe = name;
        std::stable_sort(m_findings.begin(), m_findings.end(),
                         [](const Finding& a, const Finding& b) {
                             return a.position.value_or(0) < b.position.value_or(0);
                         });
        return std::move(m_findings);
    }

private:
    const RecipeToCheck& m_recipe;
    std::vector<Position> m_positions;
    std::vector<Finding> m_findings;
};

Kind kindOf(RecipeRejection::Reason reason) {
    switch (reason) {
        case RecipeRejection::Reason::NoProducts:
            return Kind::NoProducts;
        case RecipeRejection::Reason::StructureUndefined:
            return Kind::StructureUndefined;
        case RecipeRejection::Reason::UnsupportedDocumentation:
            return Kind::UnsupportedDocumentation;
        case RecipeRejection::Reason::NoRecipeCode:
        case RecipeRejection::Reason::NoGroup:
        case RecipeRejection::Reason::BadRequest:
            return Kind::RecipeNotFound;
    }
    return Kind::Other;
}

// The stored texts of the recipe's rows that the reader unscrambles and
// that are not whole groups of four digits naming a character: each is read
// as the empty text (with a log line of the db layer).
void findBadGroups(const RecipeToCheck& recipe, Classifier& out) {
    SetActBase(QString::number(env().DishBaseNum));
    rsQuery(QStringLiteral("Select * from ") + recipe.table + QStringLiteral(" WHERE l1 = ?"),
            {Set_Code(recipe.code)});
    const int rows = rsCount();
    for (int row = 1; row <= rows; ++row) {
        // l1 selects the rows; l25 is plain; l26 .. l28 a request never reads.
        for (int c = 2; c <= 24; ++c) {
            const QString column = QStringLiteral("l%1").arg(c);
            const auto field = flGetStoredOrPlain(column);
            if (!field || field->plain || field->stored.isNull()) continue;
            const QString stored = field->stored.text();
            // "0" stored plain is the reader's "none" in l16 .. l18.
            if (stored.isEmpty() || (c >= 16 && c <= 18 && readNumber(stored) == 0.0)) continue;
            QString plain;
            if (!setStrIfClean(stored, &plain))
                out.add(Kind::BadScrambledGroup, Severity::Reply,
                        QStringLiteral("значение '%1' не раскодируется: читается пустым")
                            .arg(stored.left(40)),
                        row, column);
        }
        try {
            rsNext();
        } catch (const Failure&) {
            break;
        }
    }
}

}  // namespace

std::vector<Finding> checkRecipe(const RecipeToCheck& recipe, CheckContext& context) {
    context.clear();
    RecipeAnswer answer;
    std::optional<QString> escaped;
    try {
        db::RequestScope reads;
        reads.run([&] {
            context.clear();
            answer = GetHSDishes(recipe.group + QStringLiteral("<Str>") + recipe.code, context);
        });
    } catch (const Failure& f) {
        escaped = QStringLiteral("%1 (%2)").arg(f.description()).arg(f.number());
    } catch (const BaseRefused& refused) {
        escaped = QString::fromUtf8(refused.what());
    }

    Classifier found(recipe, positionsRead());
    if (escaped) {
        found.add(Kind::Other, Severity::Reply,
                  QStringLiteral("запрос не выполнен, клиент получит пустой ответ: ") + *escaped);
        return found.take();
    }
    for (const RecipeRejection& r : answer.rejections)
        if (r.kind == RecipeRejection::Kind::Message)
            found.add(kindOf(r.reason), Severity::Reply, QStringLiteral("отказ: ") + r.text);
    // The one question of the calculation: after 100 passes that leave rows
    // unfolded, answered No (empty totals of any other cause are told by the
    // failures that left them empty).
    if (answer.served() && context.questions() > 0)
        found.add(Kind::NeverFolds, Severity::Reply,
                  QStringLiteral("полуфабрикаты не сворачиваются за 100 проходов: итоги пусты"));
    if (answer.served()) found.shape();
    for (const CheckContext::Skipped& s : context.skipped()) found.skipped(s);

    bool unexplained = false;
    for (const CheckContext::Line& line : context.lines()) {
        if (!line.note) {
            unexplained = true;
            continue;
        }
        switch (*line.note) {
            case LogNote::YieldMissing:
                found.add(Kind::YieldMissing, Severity::Reply, line.text, line.row,
                          QStringLiteral("l2"));
                break;
            case LogNote::CompositionMissing:
                found.add(Kind::CompositionMissing, Severity::Reply, line.text, line.row,
                          QStringLiteral("l23"));
                break;
            default:
                found.add(Kind::Other, Severity::Reply, line.text, line.row);
                break;
        }
    }
    if (unexplained) {
        // The db layer's lines say nothing of their row: a text that does
        // not unscramble is what they tell of a recipe's rows; any other
        // line is told as it is.
        const size_t known = found.size();
        findBadGroups(recipe, found);
        if (found.size() == known)
            for (const CheckContext::Line& line : context.lines())
                if (!line.note) found.add(Kind::Other, Severity::Reply, line.text);
    }
    return found.take();
}

}  // namespace korvel::check
