/*
 * Copies the needed entries of the runtime's function table into the typed fields of Functions, so
 * that later calls go through named pointers instead of slot numbers.
 */
#include <cstring>

#include "ort_c_api.hpp"

namespace velmora::ort {
namespace {

using AnySlot = void (*)();

// F is deduced from the destination field, so the cast takes whatever signature that field
// declares. The compiler can't notice a slot paired with the wrong field; index and field name
// have to be kept in step by hand.
template <typename F>
void take(const AnySlot* table, std::size_t index, F& out) {
    out = reinterpret_cast<F>(table[index]);
}

}  // namespace

// The pointer must not be null, which commit_environment checks before it calls here.
// AppendCpuProvider is not set by this function: it is an exported symbol with no slot, so the
// caller looks it up by name.
void resolve_functions(const OrtApi* api, Functions& out) {
    // OrtApi is a structure made only of function pointers, in its published slot order.
    const auto* table = reinterpret_cast<const AnySlot*>(api);
    // The index counts whole pointers from the start of the table: slot 2 is the third entry, 16
    // bytes in where pointers take 8 bytes.
    take(table, slot::GetErrorMessage, out.GetErrorMessage);
    take(table, slot::CreateEnvWithCustomLogger, out.CreateEnvWithCustomLogger);
    take(table, slot::CreateSession, out.CreateSession);
    take(table, slot::CreateSessionFromArray, out.CreateSessionFromArray);
    take(table, slot::Run, out.Run);
    take(table, slot::CreateSessionOptions, out.CreateSessionOptions);
    take(table, slot::DisableMemPattern, out.DisableMemPattern);
    take(table, slot::SetSessionGraphOptimizationLevel, out.SetSessionGraphOptimizationLevel);
    take(table, slot::SetIntraOpNumThreads, out.SetIntraOpNumThreads);
    take(table, slot::SetInterOpNumThreads, out.SetInterOpNumThreads);
    take(table, slot::SessionGetInputCount, out.SessionGetInputCount);
    take(table, slot::SessionGetOutputCount, out.SessionGetOutputCount);
    take(table, slot::SessionGetInputName, out.SessionGetInputName);
    take(table, slot::SessionGetOutputName, out.SessionGetOutputName);
    take(table, slot::CreateRunOptions, out.CreateRunOptions);
    take(table, slot::RunOptionsSetTerminate, out.RunOptionsSetTerminate);
    take(table, slot::CreateTensorWithDataAsOrtValue, out.CreateTensorWithDataAsOrtValue);
    take(table, slot::GetTensorMutableData, out.GetTensorMutableData);
    take(table, slot::GetTensorElementType, out.GetTensorElementType);
    take(table, slot::GetDimensionsCount, out.GetDimensionsCount);
    take(table, slot::GetDimensions, out.GetDimensions);
    take(table, slot::GetTensorShapeElementCount, out.GetTensorShapeElementCount);
    take(table, slot::GetTensorTypeAndShape, out.GetTensorTypeAndShape);
    take(table, slot::CreateCpuMemoryInfo, out.CreateCpuMemoryInfo);
    take(table, slot::AllocatorFree, out.AllocatorFree);
    take(table, slot::GetAllocatorWithDefaultOptions, out.GetAllocatorWithDefaultOptions);
    take(table, slot::ReleaseStatus, out.ReleaseStatus);
    take(table, slot::ReleaseMemoryInfo, out.ReleaseMemoryInfo);
    take(table, slot::ReleaseSession, out.ReleaseSession);
    take(table, slot::ReleaseValue, out.ReleaseValue);
    take(table, slot::ReleaseRunOptions, out.ReleaseRunOptions);
    take(table, slot::ReleaseTensorTypeAndShapeInfo, out.ReleaseTensorTypeAndShapeInfo);
    take(table, slot::ReleaseSessionOptions, out.ReleaseSessionOptions);
}

}  // namespace velmora::ort
