#pragma once

// The installer download with its file calls passed in, so that tests can make the write,
// the flush and the rename fail.

#include "release/file_ops.hpp"
#include "velmora/update/download.hpp"

namespace velmora::update::download {

std::expected<std::filesystem::path, std::string> fetch_installer(update_worker::Runtime& runtime,
                                                                  std::string_view product_id,
                                                                  const Download& download, ProgressSink& progress,
                                                                  const ReleaseSettings& settings,
                                                                  const files::FileCalls& calls);

}  // namespace velmora::update::download
