#include <charconv>
#include <ostream>

#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp {

namespace {

void put_shortest(std::ostream& out, double x) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    out.write(text, end - text);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Enclosure& e) {
    out << "Enclosure { lower: ";
    put_shortest(out, e.lower);
    out << ", upper: ";
    put_shortest(out, e.upper);
    return out << " }";
}

}  // namespace velmora::dsp
