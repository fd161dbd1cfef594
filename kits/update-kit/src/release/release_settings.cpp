#include "velmora/update/release_settings.hpp"

#ifndef VELMORA_RELEASE_ORIGIN
#error "the build names the release service origin"
#endif
#ifndef VELMORA_DOWNLOAD_ORIGIN
#error "the build names the download origin"
#endif

namespace velmora::update {

ReleaseSettings::ReleaseSettings()
    : release_origin_(VELMORA_RELEASE_ORIGIN), download_origin_(VELMORA_DOWNLOAD_ORIGIN) {}

}  // namespace velmora::update
