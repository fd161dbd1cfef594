#pragma once

// The part of ONNX Runtime's C interface that Velmora calls, declared from the published,
// append-only slot order of the `OrtApi` function table. The table is read by slot index, so
// only the slots listed here are named; every other slot is left alone.

#include <cstddef>
#include <cstdint>

namespace velmora::ort {

// The runtime's opaque object types.
struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;
struct OrtAllocator;
struct OrtApi;

// The lowest C API version whose table layout and behaviour the binding relies on.
inline constexpr std::uint32_t api_version = 22;

// Enumerations, by the values the runtime defines.
inline constexpr int logging_level_fatal = 4;
inline constexpr int graph_optimization_disable_all = 0;
inline constexpr int element_type_float = 1;
inline constexpr int element_type_int64 = 7;
inline constexpr int allocator_type_arena = 1;
inline constexpr int mem_type_default = 0;

using LoggingFunction = void (*)(void* param, int severity, const char* category, const char* logid,
                                 const char* code_location, const char* message);

struct OrtApiBase {
    // Not noexcept here: a faulty library that throws is intercepted by the binding.
    const OrtApi* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};
using GetApiBaseFn = const OrtApiBase* (*)();
// Exported beside the table: registers the CPU execution provider with or without its arena.
using AppendCpuProviderFn = OrtStatus* (*)(OrtSessionOptions* options, int use_arena) noexcept;

// Slot indices in `OrtApi` and the signature of each slot.
namespace slot {
inline constexpr std::size_t GetErrorMessage = 2;
inline constexpr std::size_t CreateEnvWithCustomLogger = 4;
inline constexpr std::size_t CreateSession = 7;
inline constexpr std::size_t CreateSessionFromArray = 8;
inline constexpr std::size_t Run = 9;
inline constexpr std::size_t CreateSessionOptions = 10;
inline constexpr std::size_t DisableMemPattern = 17;
inline constexpr std::size_t SetSessionGraphOptimizationLevel = 23;
inline constexpr std::size_t SetIntraOpNumThreads = 24;
inline constexpr std::size_t SetInterOpNumThreads = 25;
inline constexpr std::size_t SessionGetInputCount = 30;
inline constexpr std::size_t SessionGetOutputCount = 31;
inline constexpr std::size_t SessionGetInputName = 36;
inline constexpr std::size_t SessionGetOutputName = 37;
inline constexpr std::size_t CreateRunOptions = 39;
inline constexpr std::size_t RunOptionsSetTerminate = 46;
inline constexpr std::size_t CreateTensorWithDataAsOrtValue = 49;
inline constexpr std::size_t GetTensorMutableData = 51;
inline constexpr std::size_t GetTensorElementType = 60;
inline constexpr std::size_t GetDimensionsCount = 61;
inline constexpr std::size_t GetDimensions = 62;
inline constexpr std::size_t GetTensorShapeElementCount = 64;
inline constexpr std::size_t GetTensorTypeAndShape = 65;
inline constexpr std::size_t CreateCpuMemoryInfo = 69;
inline constexpr std::size_t AllocatorFree = 76;
inline constexpr std::size_t GetAllocatorWithDefaultOptions = 78;
inline constexpr std::size_t ReleaseStatus = 93;
inline constexpr std::size_t ReleaseMemoryInfo = 94;
inline constexpr std::size_t ReleaseSession = 95;
inline constexpr std::size_t ReleaseValue = 96;
inline constexpr std::size_t ReleaseRunOptions = 97;
inline constexpr std::size_t ReleaseTensorTypeAndShapeInfo = 99;
inline constexpr std::size_t ReleaseSessionOptions = 100;
}  // namespace slot

// The resolved slots, filled once when the library is bound.
struct Functions {
    const char* (*GetErrorMessage)(const OrtStatus*) noexcept;
    OrtStatus* (*CreateEnvWithCustomLogger)(LoggingFunction, void*, int, const char*, OrtEnv**) noexcept;
    OrtStatus* (*CreateSession)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**) noexcept;
    OrtStatus* (*CreateSessionFromArray)(const OrtEnv*, const void*, std::size_t, const OrtSessionOptions*,
                                         OrtSession**) noexcept;
    OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*, std::size_t,
                      const char* const*, std::size_t, OrtValue**) noexcept;
    OrtStatus* (*CreateSessionOptions)(OrtSessionOptions**) noexcept;
    OrtStatus* (*DisableMemPattern)(OrtSessionOptions*) noexcept;
    OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, int) noexcept;
    OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int) noexcept;
    OrtStatus* (*SetInterOpNumThreads)(OrtSessionOptions*, int) noexcept;
    OrtStatus* (*SessionGetInputCount)(const OrtSession*, std::size_t*) noexcept;
    OrtStatus* (*SessionGetOutputCount)(const OrtSession*, std::size_t*) noexcept;
    OrtStatus* (*SessionGetInputName)(const OrtSession*, std::size_t, OrtAllocator*, char**) noexcept;
    OrtStatus* (*SessionGetOutputName)(const OrtSession*, std::size_t, OrtAllocator*, char**) noexcept;
    OrtStatus* (*CreateRunOptions)(OrtRunOptions**) noexcept;
    OrtStatus* (*RunOptionsSetTerminate)(OrtRunOptions*) noexcept;
    OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*,
                                                 std::size_t, int, OrtValue**) noexcept;
    OrtStatus* (*GetTensorMutableData)(OrtValue*, void**) noexcept;
    OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int*) noexcept;
    OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, std::size_t*) noexcept;
    OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t) noexcept;
    OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*, std::size_t*) noexcept;
    OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo**) noexcept;
    OrtStatus* (*CreateCpuMemoryInfo)(int, int, OrtMemoryInfo**) noexcept;
    OrtStatus* (*AllocatorFree)(OrtAllocator*, void*) noexcept;
    OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator**) noexcept;
    void (*ReleaseStatus)(OrtStatus*) noexcept;
    void (*ReleaseMemoryInfo)(OrtMemoryInfo*) noexcept;
    void (*ReleaseSession)(OrtSession*) noexcept;
    void (*ReleaseValue)(OrtValue*) noexcept;
    void (*ReleaseRunOptions)(OrtRunOptions*) noexcept;
    void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*) noexcept;
    void (*ReleaseSessionOptions)(OrtSessionOptions*) noexcept;
    AppendCpuProviderFn AppendCpuProvider;  // may be null: the CPU provider is then the runtime's default
};

// Fills `out` from the table returned by GetApi.
void resolve_functions(const OrtApi* api, Functions& out);

}  // namespace velmora::ort
