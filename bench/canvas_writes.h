#pragma once

namespace velmora::bench {

// The pixels the run canvas gives a new colour in a frame of the animation,
// as a share of a whole frame, when it shows the frames into `targets`
// images in turn as a ring does: each image is compared before and after
// its present, over `frames` frames past the first into each image (which
// write everything). A store that reaches over pixels already holding its
// colour changes none of them, and counts for none.
//
// Worked out on images in memory, apart from any timed loop: counting as
// the canvas stores would cost the frames being timed.
double WrittenShare(int targets, int frames = 720);

}  // namespace velmora::bench
