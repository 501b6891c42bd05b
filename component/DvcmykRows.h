#pragma once
// The tool's way into the component's pass: not part of the component's interface, and not
// installed with it.

#include <cstdint>

#include "Dvcmyk.h"
#include "SeparationPass.h"

namespace Dvcmyk {

// TDvCMYKImage::Convert, opening finished to the rows of the working area that every bound plate
// holds so far: after every bandRows rows, and after the last. For a writer on another thread that
// writes out the plates' first rows while the others are being made; the pass runs none of its
// code. Rows already opened stay open when the pass raises.
void ConvertOpeningRows(TDvCMYKImage& image, Separation::FinishedRows& finished,
                        std::int32_t bandRows);

}  // namespace Dvcmyk
