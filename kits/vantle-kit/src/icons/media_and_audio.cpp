// Media transport and audio devices: ids 100-130.
#include "figure_kit.hpp"

namespace velmora::vantle::icons {

using namespace figure;

namespace {

// The body ends at x = 11 and is symmetric about y = 10. The sound waves and the mute cross are
// placed to the right of it on the same axis, so moving the body means moving them in three cases.
void speaker_body(IconCanvas& c) { closed(c, {{3.5f, 8}, {6.8f, 8}, {11, 4.5f}, {11, 15.5f}, {6.8f, 12}, {3.5f, 12}}, 0.45f); }

// Two arms with arrow heads; the arms sit at y0 and y1.
void repeat_arms(IconCanvas& c, float y0, float y1) {
    // The lower arm is the upper one turned half way round, with x becoming 20 - x. Callers pass
    // y0 and y1 that add up to 20, which keeps the pair centred on y = 10. The heads reach 2.4
    // beyond the arms, so 5.4 and 14.6 already extend the figure to y 3 and 17.
    open(c, {{4, y0 + 4.6f}, {4, y0}, {15, y0}}, 1.6f);
    open(c, {{12.6f, y0 - 2.4f}, {15, y0}, {12.6f, y0 + 2.4f}});
    open(c, {{16, y1 - 4.6f}, {16, y1}, {5, y1}}, 1.6f);
    open(c, {{7.4f, y1 - 2.4f}, {5, y1}, {7.4f, y1 + 2.4f}});
}

void microphone(IconCanvas& c) {
    // The corner radius of 2.8 is half the width of 5.6, which makes both ends fully round. The
    // arc below is a lower half circle whose lowest point, 8.8 + 5.2 = 14, is where the stem
    // starts.
    c.stroke_rect(7.2f, 2.8f, 12.8f, 11.6f, 2.8f);
    c.arc(10, 8.8f, 5.2f, 0, kPi, 12);
    ln(c, 10, 14, 10, 17);
    ln(c, 6.8f, 17, 13.2f, 17);
}

// A knob box on a fader line at `along`, the line broken where the box sits.
void fader(IconCanvas& c, float across, float along, bool vertical) {
    // Takes positions along the fader and turns them into a vertical or horizontal line, so the
    // break is worked out once for both directions.
    const auto l = [&](float a0, float a1) {
        if (vertical) ln(c, across, a0, across, a1);
        else ln(c, a0, across, a1, across);
    };
    // The line stops 1.9 from the centre of a box that reaches 1.7, leaving a small margin. With
    // `along` 12 the pieces are 3 to 10.1 and 13.9 to 17. Keep `along` between 4.9 and 15.1, or
    // one piece turns back on itself and runs into the box.
    l(3, along - 1.9f);
    l(along + 1.9f, 17);
    if (vertical) c.stroke_rect(across - 1.7f, along - 1.7f, across + 1.7f, along + 1.7f, 0.8f);
    else c.stroke_rect(along - 1.7f, across - 1.7f, along + 1.7f, across + 1.7f, 0.8f);
}

}  // namespace

// Same contract as the other painters: true after drawing, false from the default with nothing
// drawn.
bool paint_ids_100_130(Icon icon, IconCanvas& c) {
    switch (icon) {
    case kMixerFaders:
        fader(c, 5, 12, true);
        fader(c, 10, 6.6f, true);
        fader(c, 15, 10.6f, true);
        break;
    case kSliders:
        // The same three positions as the mixer faders with the axes swapped; change both cases
        // together to keep them a matching pair.
        fader(c, 5, 12, false);
        fader(c, 10, 6.6f, false);
        fader(c, 15, 10.6f, false);
        break;
    case kWaveform: {
        const float half[] = {2, 4.6f, 7, 4.6f, 2};
        for (int i = 0; i < 5; ++i) {
            // Five bars at a pitch of 3.2 starting from 3.6, so the third falls on x = 10 and the
            // row is centred.
            const float x = 3.6f + 3.2f * static_cast<float>(i);
            ln(c, x, 10 - half[i], x, 10 + half[i]);
        }
        break;
    }
    case kLevelMeter: {
        const float tops[] = {13, 10.6f, 8.2f, 5.8f, 3.4f};
        for (int i = 0; i < 5; ++i) {
            const float x = 3.6f + 3.2f * static_cast<float>(i);
            // The bars share a baseline at 16.6 and rise by 2.4 each, since a smaller y is higher
            // up. The width of 1.75 replaces the default of 1.42.
            ln(c, x, tops[i], x, 16.6f, 1.75f);
        }
        break;
    }
    // The triangle's box is centred on x 11.1, but its centroid is at 9.4; centring the box would
    // shift the weight further to the left.
    case kPlay: filled(c, {{6, 3.9f}, {16.2f, 10}, {6, 16.1f}}, 1.15f); break;
    case kPause:
        c.fill_rect(5.5f, 4.5f, 8.5f, 15.5f, 1.2f);
        c.fill_rect(11.5f, 4.5f, 14.5f, 15.5f, 1.2f);
        break;
    case kStop: c.fill_rect(5, 5, 15, 15, 2.2f); break;
    case kRecord:
        c.dot(10, 10, 4.6f);
        c.ring(10, 10, 7.2f);
        break;
    case kSkipToStart:
        ln(c, 4.6f, 4.6f, 4.6f, 15.4f, 1.6f);
        closed(c, {{15.4f, 4.8f}, {7.6f, 10}, {15.4f, 15.2f}}, 0.85f);
        break;
    case kSkipToEnd:
        // Mirror of the skip-to-start triangle about x = 10: 15.4 becomes 4.6 and 7.6 becomes
        // 12.4.
        closed(c, {{4.6f, 4.8f}, {12.4f, 10}, {4.6f, 15.2f}}, 0.85f);
        ln(c, 15.4f, 4.6f, 15.4f, 15.4f, 1.6f);
        break;
    case kRewind:
        // The tip of the second triangle, at 9.8, reaches 0.4 past the base of the first at 10.2,
        // so the two outlines meet instead of leaving a gap.
        closed(c, {{10.2f, 5.2f}, {3.4f, 10}, {10.2f, 14.8f}}, 0.8f);
        closed(c, {{16.6f, 5.2f}, {9.8f, 10}, {16.6f, 14.8f}}, 0.8f);
        break;
    case kFastForward:
        closed(c, {{3.4f, 5.2f}, {10.2f, 10}, {3.4f, 14.8f}}, 0.8f);
        closed(c, {{9.8f, 5.2f}, {16.6f, 10}, {9.8f, 14.8f}}, 0.8f);
        break;
    case kRepeat: repeat_arms(c, 6, 14); break;
    case kRepeatOnce:
        // The arms are 0.6 further out on each side than in the plain repeat, making room for the
        // numeral between y 8 and 12.
        repeat_arms(c, 5.4f, 14.6f);
        open(c, {{9.1f, 8.9f}, {10.4f, 8}, {10.4f, 12}});
        break;
    case kShuffle:
        // The two strands are reflections about y = 10 and cross at (9.6, 10). Both end at x 16.4,
        // which is also the tip of each arrow head.
        open(c, {{3, 6}, {6.6f, 6}, {12.6f, 14}, {16.4f, 14}}, 1.2f);
        open(c, {{3, 14}, {6.6f, 14}, {12.6f, 6}, {16.4f, 6}}, 1.2f);
        open(c, {{14.2f, 3.8f}, {16.4f, 6}, {14.2f, 8.2f}});
        open(c, {{14.2f, 11.8f}, {16.4f, 14}, {14.2f, 16.2f}});
        break;
    case kBeamedNotes:
        c.dot(6.2f, 14.8f, 2.1f);
        c.dot(14, 13.4f, 2.1f);
        // Each stem stands 1.7 right of its note centre, inside the head's radius of 2.1, so the
        // two overlap. The right note, its stem and both beam ends are 1.4 higher than the left,
        // which keeps the beams parallel.
        ln(c, 7.9f, 14.4f, 7.9f, 4.8f);
        ln(c, 15.7f, 13, 15.7f, 3.4f);
        ln(c, 7.9f, 4.8f, 15.7f, 3.4f);
        ln(c, 7.9f, 7.4f, 15.7f, 6);
        break;
    case kSpeakerLoud:
        speaker_body(c);
        c.arc(11.5f, 10, 3, -0.8f, 0.8f, 8);
        c.arc(11.5f, 10, 5.3f, -0.8f, 0.8f, 10);
        break;
    case kSpeakerSoft:
        speaker_body(c);
        c.arc(11.5f, 10, 3, -0.8f, 0.8f, 8);
        break;
    case kSpeakerMuted:
        speaker_body(c);
        // The cross takes the place of the waves, centred on (15.3, 10), rather than being struck
        // over them.
        ln(c, 13.4f, 7.9f, 17.2f, 12.1f);
        ln(c, 17.2f, 7.9f, 13.4f, 12.1f);
        break;
    case kMicrophone: microphone(c); break;
    case kMicrophoneOff:
        microphone(c);
        ln(c, 3.4f, 3.4f, 16.6f, 16.6f);
        break;
    case kHeadphones:
        // The upper half circle ends at x 3.5 and 16.5 on y = 11, exactly the outer top corners of
        // the two ear cups.
        c.arc(10, 11, 6.5f, kPi, 2 * kPi, 16);
        c.stroke_rect(3.5f, 11, 6.5f, 16.6f, 1.2f);
        c.stroke_rect(13.5f, 11, 16.5f, 16.6f, 1.2f);
        break;
    case kLoudspeaker:
        c.stroke_rect_inside(4, 2.5f, 16, 17.5f, 2);
        c.dot(10, 6, 1);
        c.ring(10, 12, 3);
        c.dot(10, 12, 0.9f);
        break;
    case kPianoKeyboard:
        c.stroke_rect_inside(2.5f, 3.5f, 17.5f, 16.5f, 2);
        // Three divisions cut the box width of 15 into four keys of 3.75. Each dividing line
        // begins at 11.4, just under the filled key that ends at 11.2.
        for (const float x : {6.25f, 10.0f, 13.75f}) {
            ln(c, x, 11.4f, x, 15.8f);
            c.fill_rect(x - 1.1f, 4, x + 1.1f, 11.2f, 0.5f);
        }
        break;
    case kMetronome:
        closed(c, {{7.6f, 3}, {12.4f, 3}, {16, 17}, {4, 17}}, 0.45f);
        ln(c, 6.2f, 13.4f, 13.8f, 13.4f);
        ln(c, 10, 13.4f, 14.6f, 4.8f);
        // The weight has to stay on the rod: at y 8.4 the line from (10, 13.4) to (14.6, 4.8) is
        // at x 12.67.
        c.dot(12.7f, 8.4f, 1.1f);
        break;
    case kLoopPlus:
        // The loop is left open at the lower left. It starts at y 9.4 and ends at the arrow tip on
        // x 9, which frees the corner for the plus centred near (4.4, 14.7).
        open(c, {{4.4f, 9.4f}, {4.4f, 5.4f}, {15.6f, 5.4f}, {15.6f, 14.6f}, {9, 14.6f}}, 1.8f);
        open(c, {{11.4f, 12.2f}, {9, 14.6f}, {11.4f, 17}});
        ln(c, 4.4f, 12.4f, 4.4f, 17);
        ln(c, 2.2f, 14.7f, 6.6f, 14.7f);
        break;
    case kTuningFork:
        ln(c, 7, 2.8f, 7, 8.6f);
        ln(c, 13, 2.8f, 13, 8.6f);
        c.arc(10, 8.6f, 3, 0, kPi, 10);
        ln(c, 10, 11.6f, 10, 17.2f);
        break;
    case kFivePinConnector:
        enclosing_ring(c);
        // Five dots, 45 degrees apart over the upper half turn. Their centre is 0.6 below the
        // ring's, leaving the lower part for the notch.
        for (const float a : {kPi, 1.25f * kPi, 1.5f * kPi, 1.75f * kPi, 2 * kPi}) {
            const V p = polar(a, 4.2f, 10, 10.6f);
            c.dot(p.x, p.y, 0.9f);
        }
        open(c, {{8.6f, 17}, {8.6f, 15.2f}, {11.4f, 15.2f}, {11.4f, 17}});
        break;
    case kJackCable:
        ln(c, 3, 17, 8.4f, 11.6f, 1.8f);
        // The cable ends at (8.4, 11.6) and the plug starts at (12.8, 7.2), the midpoints of the
        // two short sides of this body, so all three parts lie on one diagonal.
        closed(c, {{7, 10.2f}, {11.4f, 5.8f}, {14.2f, 8.6f}, {9.8f, 13}}, 0.45f);
        ln(c, 12.8f, 7.2f, 16.6f, 3.4f);
        break;
    case kVideoCamera:
        c.stroke_rect_inside(2.5f, 5.5f, 13, 14.5f, 2);
        closed(c, {{13, 8.8f}, {17.4f, 6.2f}, {17.4f, 13.8f}, {13, 11.2f}}, 0.45f);
        break;
    case kCamera:
        // Body and raised top are one outline, so no line separates them.
        closed(c, {{2.6f, 6.2f}, {6.4f, 6.2f}, {7.8f, 4}, {12.2f, 4}, {13.6f, 6.2f}, {17.4f, 6.2f}, {17.4f, 16}, {2.6f, 16}},
               0.45f);
        c.ring(10, 11, 3);
        break;
    default: return false;
    }
    return true;
}

}  // namespace velmora::vantle::icons
