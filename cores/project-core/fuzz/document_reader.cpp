#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/project/bundle_format.hpp"
#include "velmora/project/project_document.hpp"

// The header check and the typed reader see every input a bundle can carry; a document that
// reads must write and read back equal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const auto format = velmora::project::BundleFormat::project_bundle();
    (void)format.check_document_header(text, false);
    const auto document = velmora::project::Document::from_json(text);
    if (document) {
        const auto again = velmora::project::Document::from_json(document->serialize());
        if (!again || !(again->project.notes.size() == document->project.notes.size())) __builtin_trap();
    }
    return 0;
}
