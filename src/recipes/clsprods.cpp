/*
 * Expands the header's property lists twice, into values and into descriptions, so one index names
 * the same property in both. Form_Num and Kod are placed by hand and must stand alike in both
 * functions.
 */
#include "clsprods.h"

namespace korvel {

namespace {

Cell toCell(bool v) {
    return Cell::fromFlag(v);
}
Cell toCell(const QString& v) {
    return Cell::fromText(v);
}
Cell toCell(std::int16_t v) {
    return Cell::fromNumber(v);
}
Cell toCell(double v) {
    return Cell::fromNumber(v);
}

}  // namespace

Cell clsProds::get(int index) const {
    // i goes up by one per comparison until it meets index: 0 gives Form_Num, 1 Expand, 2 ID_Prod.
    // An index outside the list matches nothing and yields an empty cell.
    int i = 0;
    if (index == i++) return Cell::fromNumber(Form_Num());
#define KORVEL_GET_PROPERTY(member, name, type, place) \
    if (index == i++) return toCell(member);
    KORVEL_CLSPRODS_HEAD(KORVEL_GET_PROPERTY)
    if (index == i++) return Kod;
    KORVEL_CLSPRODS_TAIL(KORVEL_GET_PROPERTY)
#undef KORVEL_GET_PROPERTY
    return Cell();
}

const std::vector<ProdField>& prodFields() {
    static const std::vector<ProdField> fields = [] {
        std::vector<ProdField> f;
        f.push_back({QStringLiteral("Form_Num"), ProdFieldType::ReadOnlyInt16, -1});
#define KORVEL_FIELD_ENTRY(member, name, type, place) \
    f.push_back({QStringLiteral(name), ProdFieldType::type, place});
        KORVEL_CLSPRODS_HEAD(KORVEL_FIELD_ENTRY)
        f.push_back({QStringLiteral("Kod"), ProdFieldType::Kod, -1});
        KORVEL_CLSPRODS_TAIL(KORVEL_FIELD_ENTRY)
#undef KORVEL_FIELD_ENTRY
        return f;
    }();
    return fields;
}

}  // namespace korvel
