#pragma once

// The parameter keys of every effect node kind by name, generated from the descriptor table
// (data/parameter_descriptors.tsv): fx::keys::<kind>::k<Row name>, for instance
// fx::keys::eq_band::kFrequency or fx::keys::plate_reverb::kDryWet, and fx::keys::<kind>::tag.
#include "velmora_fx_generated/parameter_keys.hpp"
