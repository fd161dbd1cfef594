// Stand-ins for a faulty or outdated runtime library, built as loadable modules for the
// binding tests. One of FAKE_RUNTIME_OLD_API, FAKE_RUNTIME_THROWS or FAKE_RUNTIME_NO_ENTRY.

#include <cstdint>
#include <stdexcept>

namespace {

struct ApiBase {
    const void* (*get_api)(std::uint32_t);
    const char* (*version)();
};

const void* get_api(std::uint32_t) {
#if defined(FAKE_RUNTIME_THROWS)
    throw std::runtime_error("fake runtime fault");
#else
    return nullptr;  // no table for the version asked for
#endif
}

const char* version() { return "1.21.0"; }

const ApiBase base{get_api, version};

}  // namespace

#if !defined(FAKE_RUNTIME_NO_ENTRY)
extern "C" __attribute__((visibility("default"))) const ApiBase* OrtGetApiBase() { return &base; }
#else
extern "C" __attribute__((visibility("default"))) const ApiBase* SomethingElse() { return &base; }
#endif
