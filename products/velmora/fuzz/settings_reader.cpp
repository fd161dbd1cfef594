#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/app/state/settings.hpp"
#include "velmora/window/storage.hpp"

// A settings file's bytes through the storage's reader and the program's reading of the
// stored appearance and recent list; bytes that are no JSON object go to the recent-list
// decoders whole.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto texts = velmora::window::settings_texts(bytes);
    if (!texts) {
        (void)velmora::app::decode_recent(bytes);
        (void)velmora::app::decode_legacy_recent(bytes);
        return 0;
    }
    velmora::window::MemoryStorage storage;
    for (const auto& [key, value] : *texts) storage.set_string(key, value);
    const velmora::app::StartupSettings settings = velmora::app::read_settings(&storage);
    if (settings.recent.size() > 7) __builtin_trap();
    // What the program reads it writes back unchanged.
    const std::string again = velmora::app::encode_recent(settings.recent);
    const auto decoded = velmora::app::decode_recent(again);
    if (!decoded || *decoded != settings.recent) __builtin_trap();
    return 0;
}
