#pragma once

#include <cstdint>
#include <vector>

#include "canvas/damage_bands.h"
#include "canvas/held_target.h"
#include "canvas/run_picture.h"

namespace velmora {

// The compare-and-store pass: brings one target up to the picture from
// whatever frame it held, writing only the pixels whose colour changed, and
// says which columns of which rows they are.
class StorePass {
public:
    // Room for a picture of `height` rows; nothing later allocates.
    void Create(std::int32_t height);

    // Every row of `held`, whose pixels are unknown: the whole target
    // changed, into `written`.
    void WriteWhole(const RunPicture& picture, HeldTarget& held, DamageBands& written) const;
    // Only what differs between `picture` and what `held` holds, into
    // `written`. With `shown`, a target of the same size that holds the
    // frame on screen, what differs from that goes into `onScreen` in the
    // same pass: the rows are read once for both.
    void WriteChanges(const RunPicture& picture, HeldTarget& held, const HeldTarget* shown, DamageBands& written,
                      DamageBands& onScreen);

private:
    // The rows the pass over the moved ends left over, written one by one.
    void WriteOtherRow(const RunPicture& picture, HeldTarget& held, std::int32_t y, DamageBands& written) const;
    void WriteWholeRow(const RunPicture& picture, const HeldTarget& held, std::int32_t y) const;

    std::vector<std::int32_t> others_;
    bool prefetchForWrite_ = false;
};

}  // namespace velmora
