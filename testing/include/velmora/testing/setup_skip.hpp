#pragma once

#include <filesystem>

#include <gtest/gtest.h>

namespace velmora::testing {

// True when the CI variable is set to anything but "", "0" or "false".
bool under_ci();

// The folder beside the checkout that holds what every clone shares: $VELMORA_SHARED_DIR, else
// <source>/../shared, or <source>/../../shared for a worktree one level further down.
std::filesystem::path shared_dir();

// The MusicXML 3.1 schemas (musicxml.xsd and its catalog.xml) in the shared folder.
std::filesystem::path musicxml_schema_dir();

}  // namespace velmora::testing

// Something the set-up installs or the shared folder provides is missing. A developer's
// machine may lack it, so the test skips there; under CI it fails, so broken set-up cannot
// pass as skipped tests. Use in a test body or SetUp; `reason` may be a << chain.
#define VELMORA_SKIP_UNLESS_CI(reason)                                          \
    do {                                                                        \
        if (::velmora::testing::under_ci()) {                                   \
            GTEST_FAIL() << "set-up missing under CI: " << reason;              \
        } else {                                                                \
            GTEST_SKIP() << "not set up (scripts/setup): " << reason;           \
        }                                                                       \
    } while (false)

// What this machine cannot have (model files kept out of the repository and the set-up, a
// vector tier its processor lacks, a kernel feature):
// skips everywhere, under a label that the skip list at the end of `make test` shows.
#define VELMORA_SKIP_NOT_AVAILABLE(reason) GTEST_SKIP() << "not available here: " << reason
