/*
 * Maps stem names to kinds, and kinds to sort positions and display texts. Names are matched
 * without regard to ASCII case, and one that matches nothing is kept word for word as a custom
 * kind, so from_name has no failure result. to_string is not its inverse: the text "Accompaniment"
 * comes back as a custom kind.
 */
#include "velmora/demix/stem_kind.hpp"

namespace velmora::demix {

namespace {

// Only a is folded, so b must already be in lower case, as the table's names are.
bool same_ascii_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

StemKind StemKind::custom(std::string text) {
    StemKind kind(Custom);
    kind.custom_ = std::move(text);
    return kind;
}

StemKind StemKind::from_name(std::string_view name) {
    struct Entry {
        std::string_view name;
        Value value;
    };
    static constexpr Entry table[] = {{"vocals", Vocals}, {"drums", Drums},      {"bass", Bass},
                                      {"other", Other},   {"guitar", Guitar},    {"piano", Piano},
                                      {"keyboard", Piano}, {"keys", Piano}};
    for (const Entry& entry : table) {
        if (same_ascii_letters(name, entry.name)) return entry.value;
    }
    return custom(std::string(name));
}

// The positions follow the order of the standard model's stems. Callers must handle the empty
// result that accompaniment and custom kinds give.
std::optional<std::size_t> StemKind::canonical_index() const {
    switch (value_) {
    case Drums: return 0;
    case Bass: return 1;
    case Other: return 2;
    case Vocals: return 3;
    case Guitar: return 4;
    case Piano: return 5;
    case Accompaniment:
    case Custom: return std::nullopt;
    }
    return std::nullopt;
}

std::string to_string(const StemKind& kind) {
    switch (kind.value()) {
    case StemKind::Vocals: return "Vocals";
    case StemKind::Accompaniment: return "Accompaniment";
    case StemKind::Drums: return "Drums";
    case StemKind::Bass: return "Bass";
    case StemKind::Other: return "Other";
    case StemKind::Guitar: return "Guitar";
    case StemKind::Piano: return "Piano";
    case StemKind::Custom: return "Custom(\"" + kind.custom_text() + "\")";
    }
    return "Custom(\"" + kind.custom_text() + "\")";
}

}  // namespace velmora::demix
