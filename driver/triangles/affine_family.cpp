// Affine families on the shared set-up: 16 x 16 twins, screen door, smooth shading and
// dithered texels. One span template: texture size, depth rule, pixel kind, stipple and
// texel dither are compile-time choices, so the pixel loop tests no flags and builds its
// write mask with arithmetic.
#include "driver/core/polygon_setup.h"
#include "driver/triangles/affine.h"
#include "driver/triangles/handlers.h"
#include "driver/triangles/textured_setup.h"

namespace {

using namespace polygon;

using span::Px;
using span::ShadeIndex;
using span::Z;

// Fills up to s->RowCount rows of one triangle part and leaves every stepped value back in *s.
// Each row first steps both 16.16 edges, the packed u|v, depth and shade by their row steps, then
// draws columns xl to xr - 1. Texel column is bits 8..15 of the packed value and texel row bits
// 24..31, so u and v are 8.8 in the low and high halves. Writing the values back lets a following
// call carry on along the restarted edge.
template <int kSize, Z kZ, Px kPx, bool kStipple, bool kDither>
void AffineRows(SpanState* s) {
  // The noise byte is only read by the stipple test, the texel dither and the smooth shade index;
  // with none of them it stays 0 and is never stepped.
  constexpr bool kNoise = kStipple || kDither || kPx == Px::kSmooth;
  // kSize is a power of two, so the mask wraps texel coordinates: 128 gives 127 and 16 gives 15,
  // repeating the texture across the span.
  constexpr uint32_t kMask = kSize - 1;
  int32_t left = s->LeftX, right = s->RightX;
  const int32_t left_step = s->LeftXStep, right_step = s->RightXStep;
  uint8_t* row = s->RowAddress;
  const int32_t pitch = s->RowPitch;
  const uint8_t* texels = s->Texels;
  const uint8_t* shade_row = span::PixelTable<kPx>(s);
  uint32_t uv = s->Interp;
  const uint32_t uv_row_step = s->InterpRowStep, uv_step = s->InterpStep;
  int32_t shade = s->Shade;
  const int32_t shade_row_step = s->ShadeRowStep, shade_step = s->ShadeStep;
  int32_t depth = s->Depth;
  const int32_t depth_row_step = s->DepthRowStep, depth_step = s->DepthStep;
  uint16_t* depth_row = s->DepthRowAddress;
  const int32_t depth_pitch = s->DepthPitch;
  uint32_t seed = s->RowSeed;
  const uint32_t opacity = s->Opacity;
  const uint32_t* dither = s->DitherRowX;
  // Ends after RowCount rows, or earlier once RowPast(row, pitch) holds for the current row
  // pointer.
  for (int32_t rows = s->RowCount; rows > 0 && !RowPast(row, pitch); --rows) {
    left = Add(left, left_step);
    right = Add(right, right_step);
    // Masked after every add, here and per pixel, as the packed halves are stepped together in one
    // word.
    uv = (uv + uv_row_step) & kPackedUvMask;
    if constexpr (kZ != Z::kNone) depth = Add(depth, depth_row_step);
    if constexpr (kPx == Px::kSmooth) shade = Add(shade, shade_row_step);
    // Whole columns from the 16.16 edges: left 0x000A8000 and right 0x00148000 give xl 10 and xr
    // 20, ten pixels.
    const int32_t xl = left >> 16, xr = right >> 16;
    // Empty spans and rows RowDrawn rejects write nothing, but the row's values were already
    // stepped and the row pointer still advances below, so later rows stay aligned.
    if (xr > xl && RowDrawn(row)) {
      uint8_t* px = row + xl;
      uint16_t* cell = kZ != Z::kNone ? depth_row + xl : nullptr;
      // Starts from the dither entry of the span's first column (xl & 7) XORed with the low byte
      // of the row seed, so the pattern differs by column and row.
      uint32_t noise = kNoise ? dither[xl & 7] ^ (seed & 0xFFu) : 0;
      uint32_t t = uv;
      int32_t z = depth;
      int32_t c = shade;
      for (int32_t i = 0, n = xr - xl; i < n; ++i) {
        // The same byte is the stipple threshold, the signed dither offset and the smooth shade
        // input for this pixel.
        const uint32_t b = noise & 0xFFu;
        uint32_t col, texrow;
        if constexpr (kDither) {
          // u moves by the signed noise byte, v by it XOR 0xAA, in 1/256 texel.
          const int32_t ku = static_cast<int8_t>(b);
          // Example: b 0x10 gives ku 16 and kv 16 ^ 0xAA = 186; b 0xF0 gives ku -16 and kv -166.
          // Both are in 1/256 texel.
          const int32_t kv = ku ^ 0xAA;
          // Signed arithmetic shift keeps a move below zero negative before masking: u 0x0008 with
          // ku -16 gives -8 >> 8 = -1, and -1 & 127 = 127, the texture's last column.
          col = static_cast<uint32_t>((static_cast<int32_t>(t & 0xFFFFu) + ku) >> 8) & kMask;
          texrow = static_cast<uint32_t>((static_cast<int32_t>(t >> 16) + kv) >> 8) & kMask;
        } else {
          // Undithered: t 0x0A801480 gives column 0x14 = 20 and row 0x0A = 10 at size 128; at size
          // 16 the column becomes 20 & 15 = 4.
          col = (t >> 8) & kMask;
          texrow = (t >> 24) & kMask;
        }
        const uint8_t tex = texels[texrow * kSize + col];
        uint8_t p = tex;
        if constexpr (kPx == Px::kLit) p = shade_row[tex];
        if constexpr (kPx == Px::kSmooth) p = shade_row[ShadeIndex(c, b) + tex];
        // Texel 0 is never drawn, in every pixel kind, so it always leaves the frame and depth
        // unchanged.
        uint32_t pass = tex != 0;
        // A pixel survives when its noise byte is below the material's opacity: opacity 128 lets
        // bytes 0..127 through.
        if constexpr (kStipple) pass &= static_cast<uint32_t>(b < opacity);
        uint16_t d = 0;
        if constexpr (kZ != Z::kNone) {
          // Depth is 16.16 and only its whole part is stored and compared; kLess passes when the
          // stored value is below d, the other rule also on equality.
          d = static_cast<uint16_t>(static_cast<uint32_t>(z) >> 16);
          pass &= static_cast<uint32_t>(kZ == Z::kLess ? cell[i] < d : cell[i] <= d);
        }
        // pass 1 gives an all-ones mask and pass 0 gives zero, so both the pixel and the depth
        // cell are rewritten without a branch; a failing pixel gets its own old value back.
        const uint32_t mask = 0u - pass;
        px[i] = static_cast<uint8_t>((px[i] & ~mask) | (p & mask));
        if constexpr (kZ != Z::kNone) {
          cell[i] = static_cast<uint16_t>((cell[i] & ~mask) | (d & mask));
          // Depth, shade, noise and u|v advance for every pixel, passed or not, so each pixel's
          // values depend only on its column.
          z = Add(z, depth_step);
        }
        if constexpr (kPx == Px::kSmooth) c = Add(c, shade_step);
        if constexpr (kNoise) noise = NoiseStep(noise);
        t = (t + uv_step) & kPackedUvMask;
      }
    }
    row += pitch;
    if constexpr (kZ != Z::kNone) depth_row = StepDepthRow(depth_row, depth_pitch);
    if constexpr (kNoise) seed = NoiseStep(seed);
  }
  // RowCount is left at 0; only the fields this variant steps are written back.
  s->LeftX = left;
  s->RightX = right;
  s->RowAddress = row;
  s->RowCount = 0;
  s->Interp = uv;
  if constexpr (kNoise) s->RowSeed = seed;
  if constexpr (kPx == Px::kSmooth) s->Shade = shade;
  if constexpr (kZ != Z::kNone) {
    s->Depth = depth;
    s->DepthRowAddress = depth_row;
  }
}

// Per-vertex 8.8 shade of the textured smooth spans, in Shade.
struct TexShadePart : NoPart {
  // Vertex shade shifted right by 8 into the span's 8.8 shade.
  static int32_t S(const DeviceVertex& v) { return v.shade >> 8; }
  // Row step follows the T to N edge over hN rows; the pixel step is the difference of the two
  // edges' steps spread over D.
  void General(SpanState& s, const DeviceVertex& t, const DeviceVertex& n, const DeviceVertex& p, int32_t hN,
               int32_t hP, int32_t D) {
    const int32_t gN = Step16(S(t), S(n), hN);
    const int32_t gP = Step16Uncut(S(t), S(p), hP);
    s.Shade = S(t);
    s.ShadeRowStep = gN;
    s.ShadeStep = ShadePixelStep(gP - gN, D);
  }
  // Shade starts at the top row's left vertex, steps along that row over w columns and down to e
  // over h rows.
  void FlatTop(SpanState& s, const DeviceVertex& l, const DeviceVertex& r, const DeviceVertex& e, int32_t h,
               int32_t w) {
    s.Shade = S(l);
    s.ShadeStep = Step16(S(l), S(r), w);
    s.ShadeRowStep = Step16(S(l), S(e), h);
  }
  // When the left edge restarts, only the row step changes; Shade and its pixel step carry on from
  // the first part.
  void LeftRestart(SpanState& s, const DeviceVertex& n, const DeviceVertex& p, int32_t h) {
    s.ShadeRowStep = Step16(S(n), S(p), h);
  }
};

// Set-up for one affine triangle of any family here: nothing in the span state changes when there
// are no texels, no frame limits or no pixel source, and the triangle is then not drawn.
template <int kSize, bool kDepth, Px kPx, bool kStipple, bool kDither>
void AffineTriangle(DevicePolygon* polygon, const DeviceVertex* a, const DeviceVertex* b, const DeviceVertex* c,
                    SpanRoutine fill) {
  const uint8_t* texels = textured::TexelsOf(polygon);
  if (!texels || !polygon->material) return;
  Limits lim;
  if (!FrameLimits(kDepth, lim)) return;
  SpanState& s = SpanStateBlock;
  if (!textured::PixelSource<kPx, kStipple>(s, polygon)) return;
  s.Texels = texels;
  // Must match AffineRows' own kNoise, so the seed part is set whenever the span reads RowSeed.
  constexpr bool kNoise = kStipple || kDither || kPx == Px::kSmooth;
  auto depth = PartIf<kDepth>([&] { return DepthPart(polygon->material); });
  auto shade = PartIf<kPx == Px::kSmooth>([] { return TexShadePart{}; });
  auto seed = PartIf<kNoise>([] { return SeedPart{}; });
  using Uv = PackedUvPart<kSize == 16 ? 3 : 0>;
  // Each part beyond u|v is chosen by PartIf from the template flags, following what the matching
  // span routine reads.
  Parts<Uv, decltype(depth), decltype(shade), decltype(seed)> parts(Uv{}, depth, shade, seed);
  SetupTriangle(parts, a, b, c, lim, fill);
}

}  // namespace

// Span routines.
void SpanTextured16(SpanState* s) { AffineRows<16, Z::kNone, Px::kTexel, false, false>(s); }
void SpanTextured16Lit(SpanState* s) { AffineRows<16, Z::kNone, Px::kLit, false, false>(s); }
void SpanTextured16Z(SpanState* s) { AffineRows<16, Z::kLess, Px::kTexel, false, false>(s); }
void SpanTextured16LitZ(SpanState* s) { AffineRows<16, Z::kLess, Px::kLit, false, false>(s); }

// Screen-door routines: a pixel is also dropped when its noise byte is at or above the opacity.
void SpanTexturedStipple(SpanState* s) { AffineRows<128, Z::kNone, Px::kTexel, true, false>(s); }
void SpanTexturedStippleLit(SpanState* s) { AffineRows<128, Z::kNone, Px::kLit, true, false>(s); }
void SpanTexturedStippleZ(SpanState* s) { AffineRows<128, Z::kLess, Px::kTexel, true, false>(s); }
void SpanTexturedStippleLitZ(SpanState* s) { AffineRows<128, Z::kLess, Px::kLit, true, false>(s); }
void SpanTextured16Stipple(SpanState* s) { AffineRows<16, Z::kNone, Px::kTexel, true, false>(s); }
void SpanTextured16StippleLit(SpanState* s) { AffineRows<16, Z::kNone, Px::kLit, true, false>(s); }
void SpanTextured16StippleZ(SpanState* s) { AffineRows<16, Z::kLess, Px::kTexel, true, false>(s); }
void SpanTextured16StippleLitZ(SpanState* s) { AffineRows<16, Z::kLess, Px::kLit, true, false>(s); }

void SpanTexturedSmooth(SpanState* s) { AffineRows<128, Z::kNone, Px::kSmooth, false, false>(s); }
void SpanTexturedSmoothZ(SpanState* s) { AffineRows<128, Z::kLess, Px::kSmooth, false, false>(s); }
void SpanTexturedStippleSmooth(SpanState* s) { AffineRows<128, Z::kNone, Px::kSmooth, true, false>(s); }
void SpanTexturedStippleSmoothZ(SpanState* s) { AffineRows<128, Z::kLess, Px::kSmooth, true, false>(s); }
void SpanTextured16Smooth(SpanState* s) { AffineRows<16, Z::kNone, Px::kSmooth, false, false>(s); }
void SpanTextured16SmoothZ(SpanState* s) { AffineRows<16, Z::kLess, Px::kSmooth, false, false>(s); }
void SpanTextured16StippleSmooth(SpanState* s) { AffineRows<16, Z::kNone, Px::kSmooth, true, false>(s); }
void SpanTextured16StippleSmoothZ(SpanState* s) { AffineRows<16, Z::kLess, Px::kSmooth, true, false>(s); }

// Dither routines: each texel fetch is moved by the noise byte before masking.
void SpanTexturedDither(SpanState* s) { AffineRows<128, Z::kNone, Px::kTexel, false, true>(s); }
void SpanTexturedDitherLit(SpanState* s) { AffineRows<128, Z::kNone, Px::kLit, false, true>(s); }
void SpanTexturedDitherZ(SpanState* s) { AffineRows<128, Z::kLess, Px::kTexel, false, true>(s); }
void SpanTexturedDitherLitZ(SpanState* s) { AffineRows<128, Z::kLess, Px::kLit, false, true>(s); }
void SpanTextured16Dither(SpanState* s) { AffineRows<16, Z::kNone, Px::kTexel, false, true>(s); }
void SpanTextured16DitherLit(SpanState* s) { AffineRows<16, Z::kNone, Px::kLit, false, true>(s); }
void SpanTextured16DitherZ(SpanState* s) { AffineRows<16, Z::kLess, Px::kTexel, false, true>(s); }
void SpanTextured16DitherLitZ(SpanState* s) { AffineRows<16, Z::kLess, Px::kLit, false, true>(s); }

// Handlers.
#define AFFINE_HANDLER(name, size, depth, px, stipple, dither, fill)                    \
  void name(DevicePolygon* p, DeviceVertex* a, DeviceVertex* b, DeviceVertex* c) {     \
    AffineTriangle<size, depth, px, stipple, dither>(p, a, b, c, &fill);               \
  }

// Each handler's size, depth flag (true pairs with Z::kLess), pixel kind, stipple and dither must
// match its span routine's, so the set-up fills exactly the state that routine reads.
AFFINE_HANDLER(TriTextured16, 16, false, Px::kTexel, false, false, SpanTextured16)
AFFINE_HANDLER(TriTextured16Lit, 16, false, Px::kLit, false, false, SpanTextured16Lit)
AFFINE_HANDLER(TriTextured16Z, 16, true, Px::kTexel, false, false, SpanTextured16Z)
AFFINE_HANDLER(TriTextured16LitZ, 16, true, Px::kLit, false, false, SpanTextured16LitZ)

AFFINE_HANDLER(TriTexturedStipple, 128, false, Px::kTexel, true, false, SpanTexturedStipple)
AFFINE_HANDLER(TriTexturedStippleLit, 128, false, Px::kLit, true, false, SpanTexturedStippleLit)
AFFINE_HANDLER(TriTexturedStippleZ, 128, true, Px::kTexel, true, false, SpanTexturedStippleZ)
AFFINE_HANDLER(TriTexturedStippleLitZ, 128, true, Px::kLit, true, false, SpanTexturedStippleLitZ)
AFFINE_HANDLER(TriTextured16Stipple, 16, false, Px::kTexel, true, false, SpanTextured16Stipple)
AFFINE_HANDLER(TriTextured16StippleLit, 16, false, Px::kLit, true, false, SpanTextured16StippleLit)
AFFINE_HANDLER(TriTextured16StippleZ, 16, true, Px::kTexel, true, false, SpanTextured16StippleZ)
AFFINE_HANDLER(TriTextured16StippleLitZ, 16, true, Px::kLit, true, false, SpanTextured16StippleLitZ)

AFFINE_HANDLER(TriTexturedSmooth, 128, false, Px::kSmooth, false, false, SpanTexturedSmooth)
AFFINE_HANDLER(TriTexturedSmoothZ, 128, true, Px::kSmooth, false, false, SpanTexturedSmoothZ)
AFFINE_HANDLER(TriTexturedStippleSmooth, 128, false, Px::kSmooth, true, false, SpanTexturedStippleSmooth)
AFFINE_HANDLER(TriTexturedStippleSmoothZ, 128, true, Px::kSmooth, true, false, SpanTexturedStippleSmoothZ)
AFFINE_HANDLER(TriTextured16Smooth, 16, false, Px::kSmooth, false, false, SpanTextured16Smooth)
AFFINE_HANDLER(TriTextured16SmoothZ, 16, true, Px::kSmooth, false, false, SpanTextured16SmoothZ)
AFFINE_HANDLER(TriTextured16StippleSmooth, 16, false, Px::kSmooth, true, false, SpanTextured16StippleSmooth)
AFFINE_HANDLER(TriTextured16StippleSmoothZ, 16, true, Px::kSmooth, true, false, SpanTextured16StippleSmoothZ)

AFFINE_HANDLER(TriTexturedDither, 128, false, Px::kTexel, false, true, SpanTexturedDither)
AFFINE_HANDLER(TriTexturedDitherLit, 128, false, Px::kLit, false, true, SpanTexturedDitherLit)
AFFINE_HANDLER(TriTexturedDitherZ, 128, true, Px::kTexel, false, true, SpanTexturedDitherZ)
AFFINE_HANDLER(TriTexturedDitherLitZ, 128, true, Px::kLit, false, true, SpanTexturedDitherLitZ)
AFFINE_HANDLER(TriTextured16Dither, 16, false, Px::kTexel, false, true, SpanTextured16Dither)
AFFINE_HANDLER(TriTextured16DitherLit, 16, false, Px::kLit, false, true, SpanTextured16DitherLit)
AFFINE_HANDLER(TriTextured16DitherZ, 16, true, Px::kTexel, false, true, SpanTextured16DitherZ)
AFFINE_HANDLER(TriTextured16DitherLitZ, 16, true, Px::kLit, false, true, SpanTextured16DitherLitZ)

#undef AFFINE_HANDLER
