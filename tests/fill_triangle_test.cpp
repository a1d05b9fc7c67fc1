#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "raster/fill_triangle.h"
#include "raster/span_math.h"
#include "support/pictures.h"

namespace velmora {
namespace {

struct Span {
    std::int32_t row, left, right;
    friend bool operator==(const Span&, const Span&) = default;
};

std::ostream& operator<<(std::ostream& out, const Span& s) {
    return out << "row " << s.row << " x " << s.left << ".." << s.right;
}

// Records every line FillTriangle asks for, on any row. Rows outside
// [keepFrom, keepTo] are counted but not kept, so huge triangles stay cheap.
struct SpanRecorder {
    std::int64_t keepFrom = INT64_MIN;
    std::int64_t keepTo = INT64_MAX;
    std::vector<Span> spans;
    std::int64_t lines = 0;
    std::int64_t slantedLines = 0;

    void DrawLine(std::int32_t xa, std::int32_t ya, std::int32_t xb, std::int32_t yb, ColourValue) {
        ++lines;
        if (ya != yb) {
            ++slantedLines;
        }
        if (ya >= keepFrom && ya <= keepTo) {
            spans.push_back({ya, std::min(xa, xb), std::max(xa, xb)});
        }
    }
};

struct Triangle {
    std::int32_t x1, y1, x2, y2, x3, y3;
};

std::vector<Span> SpansOf(const Triangle& t) {
    SpanRecorder recorder;
    FillTriangle(recorder, t.x1, t.y1, t.x2, t.y2, t.x3, t.y3, 1);
    EXPECT_EQ(recorder.slantedLines, 0);
    return recorder.spans;
}

struct SpanCase {
    const char* name;
    Triangle corners;
    std::vector<Span> spans;
};

// Test names show the case's name rather than its bytes.
void PrintTo(const SpanCase& c, std::ostream* out) { *out << c.name; }

class SpanTable : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SpanTable, DrawsExactlyTheseSpans) {
    EXPECT_EQ(SpansOf(GetParam().corners), GetParam().spans);
}

INSTANTIATE_TEST_SUITE_P(
    SmallTriangles, SpanTable,
    ::testing::Values(
        // Halves round to even: 0.5 -> 0 on row 1, 3.5 -> 4 on row 2, 1.5 -> 2 on row 3.
        SpanCase{"FlatTopHalvesToEven", {0, 0, 5, 0, 2, 4}, {{0, 0, 5}, {1, 0, 4}, {2, 1, 4}, {3, 2, 3}, {4, 2, 2}}},
        SpanCase{"UpperAndLowerPart",
                 {0, 0, 4, 2, 1, 5},
                 {{0, 0, 0}, {1, 0, 2}, {2, 0, 4}, {3, 1, 3}, {4, 1, 2}, {5, 1, 1}}},
        SpanCase{"SameCornersOtherOrder",
                 {1, 5, 0, 0, 4, 2},
                 {{0, 0, 0}, {1, 0, 2}, {2, 0, 4}, {3, 1, 3}, {4, 1, 2}, {5, 1, 1}}},
        SpanCase{"FlatBottom", {10, 0, 0, 3, 20, 3}, {{0, 10, 10}, {1, 7, 13}, {2, 3, 17}, {3, 0, 20}}},
        SpanCase{"ThreeEqualCorners", {7, 7, 7, 7, 7, 7}, {{7, 7, 7}}},
        // One row: the span runs from the second sorted corner to the first;
        // the third corner does not widen it.
        SpanCase{"AllOnOneRow", {0, 5, 10, 5, 20, 5}, {{5, 0, 10}}},
        // Corners on rows 5, 5, 3 end up ordered R, Q, P.
        SpanCase{"TwoOnARowBelowTheThird", {0, 5, 10, 5, 4, 3}, {{3, 4, 4}, {4, 2, 7}, {5, 0, 10}}},
        SpanCase{"RowsAboveThePicture", {-2, -3, 2, -3, 0, -1}, {{-3, -2, 2}, {-2, -1, 1}, {-1, 0, 0}}},
        SpanCase{"LeftOfThePicture", {-9, 0, -5, 0, -7, 2}, {{0, -9, -5}, {1, -8, -6}, {2, -7, -7}}}),
    [](const ::testing::TestParamInfo<SpanCase>& param) { return std::string(param.param.name); });

TEST(FillTriangle, CornerOrderDoesNotMatterWhenRowsDiffer) {
    const std::array<std::array<std::int32_t, 2>, 3> corners = {{{3, 1}, {17, 6}, {-4, 12}}};
    std::array<int, 3> order = {0, 1, 2};
    const auto reference = SpansOf({3, 1, 17, 6, -4, 12});
    ASSERT_EQ(reference.size(), 12u);
    do {
        const auto& a = corners[static_cast<std::size_t>(order[0])];
        const auto& b = corners[static_cast<std::size_t>(order[1])];
        const auto& c = corners[static_cast<std::size_t>(order[2])];
        EXPECT_EQ(SpansOf({a[0], a[1], b[0], b[1], c[0], c[1]}), reference);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(FillTriangle, LastRowOfTheRangeIsDrawnAndTheCounterDoesNotWrap) {
    const auto spans = SpansOf({0, INT_MAX - 2, 4, INT_MAX, 0, INT_MAX});
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans.front().row, INT_MAX - 2);
    EXPECT_EQ(spans.back(), (Span{INT_MAX, 0, 4}));
}

TEST(FillTriangle, CornersFarApartDoNotOverflow) {
    // x differences of nearly 2^32 would overflow in 32 bits.
    const auto spans = SpansOf({INT_MIN, 0, INT_MAX, 0, INT_MAX, 2});
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0], (Span{0, INT_MIN, INT_MAX}));
    EXPECT_EQ(spans[2].row, 2);
    EXPECT_EQ(spans[2].right, INT_MAX);  // saturated, never undefined
}

TEST(RoundHalfEven, RoundsHalvesToEvenAndSaturates) {
    const std::vector<std::pair<float, std::int32_t>> cases = {
        {0.5f, 0},       {1.5f, 2},         {2.5f, 2},        {3.5f, 4},         {-0.5f, 0},
        {-1.5f, -2},     {-2.5f, -2},       {0.49999997f, 0}, {2.5000002f, 3},   {-7.25f, -7},
        {8388607.5f, 8388608}, {8388609.0f, 8388609}, {3e9f, INT_MAX}, {-3e9f, INT_MIN}, {-2147483648.0f, INT_MIN}};
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(RoundHalfEven(value), expected) << value;
    }
}

TEST(EdgeSlope, IsTheQuotientRoundedOnceToSinglePrecision) {
    EXPECT_EQ(EdgeSlope(5, 0), 0.0f);
    EXPECT_EQ(EdgeSlope(-3, 4), -0.75f);
    EXPECT_EQ(EdgeSlope(1, 3), 1.0f / 3.0f);
    // Quotients whose double lands exactly halfway between two floats while
    // the true value does not: rounding through double would get these wrong.
    EXPECT_EQ(EdgeSlope(2139095167, 4278190079), 0x1.000002p-1f);
    EXPECT_EQ(EdgeSlope(2144687829, 4289374891), 0x1.000002p-1f);
    EXPECT_EQ(EdgeSlope(-2144687829, 4289374891), -0x1.000002p-1f);
    EXPECT_EQ(EdgeSlope(2144687829, -4289374891), -0x1.000002p-1f);
    // A true tie keeps the even neighbour.
    EXPECT_EQ(EdgeSlope(16777217, 1), 16777216.0f);
}

// One addition per round; it stops only once a round leaves x bit for bit
// the same, since every later round then does too.
float PlainRepeatedSum(float x, float step, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        const float next = x + step;
        if (std::bit_cast<std::uint32_t>(next) == std::bit_cast<std::uint32_t>(x)) {
            break;
        }
        x = next;
    }
    return x;
}

struct SumCase {
    float x;
    float step;
    std::int64_t count;
};

void ExpectSameBits(const SumCase& c) {
    const float expected = PlainRepeatedSum(c.x, c.step, c.count);
    const float got = RepeatedSum(c.x, c.step, c.count);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected))
        << std::hexfloat << "x " << c.x << " step " << c.step << " count " << c.count << ": got " << got
        << ", the plain loop gives " << expected;
}

// The cases where a shortcut over many rounds goes wrong first: crossing
// powers of two and zero, ties that depend on parity, rounding below a
// power of two, subnormals, steps too small or too large to matter.
TEST(RepeatedSum, MatchesThePlainLoopBitForBit) {
    const std::vector<SumCase> cases = {
        {0.0f, 0.1f, 100000},               // up through many binades
        {0.0f, 1e-3f, 1 << 24},             // until it stops moving
        {-1000.3f, 1.7f, 2000},             // down through binades, across zero, back up
        {6.0f, -0.0001f, 300000},           // across zero with a small step
        {8388608.0f, 0.5f, 10},             // tie from even: stays
        {8388609.0f, 0.5f, 10},             // tie from odd: one step, then stays
        {8388608.0f, 1.5f, 100},            // tie, odd whole part: adds 2
        {8388609.0f, 2.5f, 100},            // tie, even whole part: adds 2 after one step
        {-8388609.0f, -1.5f, 100},          // the same downwards
        {16777000.0f, 1.5f, 1000},          // ties across 2^24
        {16777213.0f, 5.0f, 10},            // across 2^24 onto an odd multiple, where 5 is a tie
        {-16777213.0f, -5.0f, 10},
        {1.0f, -0x1p-23f * 0.2f, 50},       // just below a power of two: rounds back up
        {1.0f, -0x1p-23f * 0.3f, 50},       // ... or down by the finer spacing
        {2.0f, -0x1p-24f * 1.25f, 1000000}, // the finer spacing below changes the step
        {0x1p-149f, -0x3p-149f, 20},        // subnormals across zero
        {-0x1p-126f, 0x1p-140f, 100000},    // subnormals up from the lowest normal
        {0.0f, 3e9f, 1ll << 30},            // a huge step until it stalls far out
        {-2147483648.0f, 4.0e-7f, 1ll << 32},// too small to move a large x
        {0.0f, 0.0f, 5},
        {-0.0f, -0.0f, 5},
        {-0.0f, 0.0f, 5},
        {123.0f, 7.0f, 0},
    };
    for (const SumCase& c : cases) {
        ExpectSameBits(c);
    }
}

// Steps and starting points as the span fill makes them: corner x values
// and slopes of edges between corners anywhere in the 32-bit range.
TEST(RepeatedSum, MatchesThePlainLoopForSpanFillEdges) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 32;
    };
    auto corner = [&next](std::uint64_t reach) {
        return static_cast<std::int64_t>(next() % (2 * reach + 1)) - static_cast<std::int64_t>(reach);
    };
    for (int i = 0; i < 3000; ++i) {
        const std::uint64_t reach = i % 3 == 0 ? 2147483647ull : i % 3 == 1 ? 5000000ull : 300ull;
        const std::int64_t x = corner(reach);
        const float step = EdgeSlope(corner(reach) - x, corner(reach) - corner(reach));
        const std::int64_t count = i % 50 == 0 ? static_cast<std::int64_t>(next() % (1u << 22))
                                               : static_cast<std::int64_t>(next() % 5000);
        ExpectSameBits({static_cast<float>(x), step, count});
    }
}

// The picture clips spans and skips rows it cannot show; neither may change
// which pixels are drawn compared with drawing every span of the triangle.
TEST(FillTriangle, PictureShowsExactlyTheVisiblePartOfEverySpan) {
    constexpr std::int32_t width = 12;
    constexpr std::int32_t height = 9;
    const std::vector<Triangle> triangles = {
        {2, 1, 9, 3, 4, 7},                          // inside
        {-5, -4, 15, 2, 3, 12},                      // larger than the picture
        {-20, 3, -2, 5, -9, 8},                      // wholly left
        {3, -10, 8, -3, 5, -1},                      // wholly above
        {3, 9, 8, 12, 5, 20},                        // wholly below
        {6, -3000000, 1, 4, 11, 7},                  // long walk from far above
        {2000000000, -5000000, 0, 3, 5, 6},          // edges that stop moving far above
    };
    for (const Triangle& t : triangles) {
        test::OwnedPicture drawn(width, height, 0);
        FillTriangle(drawn.picture, t.x1, t.y1, t.x2, t.y2, t.x3, t.y3, 1);

        test::OwnedPicture expected(width, height, 0);
        SpanRecorder recorder{0, height - 1, {}, 0, 0};
        FillTriangle(recorder, t.x1, t.y1, t.x2, t.y2, t.x3, t.y3, 1);
        for (const Span& s : recorder.spans) {
            expected.picture.DrawLine(s.left, s.row, s.right, s.row, 1);
        }
        EXPECT_EQ(test::Art(drawn.picture), test::Art(expected.picture))
            << "corners " << t.x1 << "," << t.y1 << " " << t.x2 << "," << t.y2 << " " << t.x3 << "," << t.y3;
    }
}

// Too many rows to record one by one: these must still finish quickly and
// leave every row of the picture either empty or one run of the colour.
TEST(FillTriangle, TrianglesOverTheWhole32BitRangeFinishWithWholeRuns) {
    const std::vector<Triangle> triangles = {
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 5},
        {INT_MAX, INT_MIN, INT_MIN, 4, 3, INT_MAX},
        {5, INT_MIN, 6, INT_MIN + 1, 7, INT_MAX},
        {-1000000000, INT_MIN, 1000000000, 0, 3, INT_MAX},
    };
    for (const Triangle& t : triangles) {
        test::OwnedPicture drawn(12, 9, 0);
        FillTriangle(drawn.picture, t.x1, t.y1, t.x2, t.y2, t.x3, t.y3, 1);
        const std::string art = test::Art(drawn.picture);
        EXPECT_NE(art.find('#'), std::string::npos) << art;
        for (std::size_t start = 0; start < art.size(); start = art.find('\n', start) + 1) {
            const std::string row = art.substr(start, art.find('\n', start) - start);
            const auto first = row.find('#');
            if (first != std::string::npos) {
                EXPECT_EQ(row.find('.', first) == std::string::npos ? row.size() : row.find('.', first),
                          row.find_last_of('#') + 1)
                    << art;
            }
        }
    }
}

TEST(FillTriangle, DrawsTheTriangleAsPixels) {
    test::OwnedPicture drawn(8, 6, 0);
    FillTriangle(drawn.picture, 0, 0, 5, 0, 2, 4, 1);
    EXPECT_EQ(test::Art(drawn.picture),
              "######..\n"
              "#####...\n"
              ".####...\n"
              "..##....\n"
              "..#.....\n"
              "........\n");
}

}  // namespace
}  // namespace velmora
