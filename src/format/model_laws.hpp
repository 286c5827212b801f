#pragma once
// Laws a whole model must keep beyond what each chunk's codec checks: uid
// allocation, agreement of SMPL with SUMM and PEAK, playback regions inside
// the audio, and carried chunks that are safe to write back.

#include <cstdint>

#include "format/mtad.hpp"
#include "format/result.hpp"

namespace vt6::fmt {

// Success, or the first broken law (in a fixed order) with its code and
// message. The writer refuses to encode, and the reader to open, a model
// that fails.
Result<Unit> checkModelLaws(const Zem6Model& model);

// The law a carried chunk's flags keep: a chunk the reader does not know may
// not be critical, as the reader refuses a file that holds one.
Result<Unit> checkCarriedChunkFlags(uint32_t tag, uint32_t flags);

} // namespace vt6::fmt
