// The byte-at-a-time steps of one row, shared by the reference decoder and
// by the wide decoders wherever they cannot use wide stores, and the rows
// loop that all of them share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "grp_codec.h"

namespace grp::detail {

// Internal linkage: the wide forms' files include this header too, and a copy of
// these steps compiled there must never be the one the plain code calls.
namespace {

// Where the decoder stands: the next file byte and the next store.
// Handed around by value so that both stay in registers.
struct Cursor {
  const std::uint8_t* p;
  std::size_t dst;
};

// Advances one row the byte-at-a-time way, up to and including its
// terminator; the store position moves with the stored pixels, clamped at
// `out_size`.
inline Cursor DecodeRowPlainly(Cursor at, const std::uint8_t* end, std::uint8_t* out,
                               std::size_t out_size) {
  const std::uint8_t* p = at.p;
  std::size_t dst = at.dst;
  while (p != end) {
    const std::uint8_t v = *p;
    if (v == kRowTerminator) {
      ++p;
      break;
    }
    if (end - p >= 2 && IsRunCount(p[1])) {
      const std::size_t n = p[1] - kRunBase;
      const std::size_t room = out_size - dst;
      const std::size_t k = n < room ? n : room;
      if (k != 0) std::memset(out + dst, v, k);
      dst += k;
      p += 2;
    } else {
      if (dst != out_size) out[dst++] = v;
      ++p;
    }
  }
  return {p, dst};
}

// Stores 0 into one byte of each page that `n` bytes from `p`, all 0,
// span: their pages are faulted in here, and nothing changes.
inline void FaultInZeroPages(std::uint8_t* p, std::size_t n) {
  constexpr std::size_t kPage = 4096;  // the smallest page of any machine we run on
  for (std::size_t i = 0; i < n; i += kPage) static_cast<volatile std::uint8_t*>(p)[i] = 0;
  if (n != 0) static_cast<volatile std::uint8_t*>(p)[n - 1] = 0;
}

// The last 0xFF of `bytes`, or null.
inline const std::uint8_t* LastTerminator(const std::uint8_t* p, const std::uint8_t* end) {
  if (!std::memchr(p, kRowTerminator, static_cast<std::size_t>(end - p))) return nullptr;
  const std::uint8_t* at = end;
  while (*--at != kRowTerminator) {
  }
  return at;
}

// Passes `rows` rows from `p`, counting the 0xFF eight bytes at a time:
// for short rows, where a memchr call per row costs more than the row.
// Returns where the last one ends, or `end` with `rows` left at how many
// did not end in the bytes.
inline const std::uint8_t* PassShortRows(const std::uint8_t* p, const std::uint8_t* end,
                                         std::int64_t& rows) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  while (rows > 0 && end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // Bytes 0xFF are the zero bytes of ~word; their top bits, exactly.
    const std::uint64_t x = ~word;
    const std::uint64_t zero_tops = ~(((x & kLow7) + kLow7) | x) & ~kLow7;
    const auto count = static_cast<std::int64_t>(((zero_tops >> 7) * kOnes) >> 56);
    if (count >= rows) break;
    rows -= count;
    p += 8;
  }
  while (rows > 0 && p != end)
    if (*p++ == kRowTerminator) --rows;
  return p;
}

// The rows a request wants, for the plain form and the wide ones. Before
// each wanted row, `hook(y, height)` answers whether to go on. For each,
// `wide_steps(at, end, out, limit, ended)` decodes from the cursor as far as
// it can with stores below `limit` (the end of the row's memory row, or of
// the memory), and returns the cursor it stopped at, with `ended` set when
// it consumed the row's terminator; its stores may reach up to kSlack bytes
// past the last pixel, below `limit`. With kSlack 0 (the plain form) there
// are no wide steps. The byte-at-a-time steps finish the row, and then the
// bytes of that slack get back the 0 they held (zeroed memory), or the row
// is filled with 0 to its width (memory that is not): in zeroed memory no
// earlier row writes into a later row's memory row (with a negative pitch
// rows spill only upwards, into rows already done; with a positive one
// each stops at the next one's place), so every byte outside the slack is
// written exactly as the plain form writes it.
// Always inlined: each form's entry holds its own copy of the loop, built
// for that form's instructions, and no copy is shared between forms.
template <std::size_t kSlack, class Hook, class WideSteps>
[[gnu::always_inline]] inline RowsDone DecodeRequestWith(std::span<const std::uint8_t> bytes,
                                                         const RowRequest& request, Hook hook,
                                                         WideSteps wide_steps) {
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* p = begin;
  const std::uint8_t* const end = p + bytes.size();
  // The request's fields as locals: the rows' stores may alias any memory,
  // and fields read through a reference would be read again after each.
  const GrpDimensions dims = request.dims;
  const bool zeroed = request.to.zeroed;
  const std::uint64_t first = request.to.first;
  const std::span<const std::int32_t> sampled_rows = request.rows.sampled;
  const bool whole = request.bytes_end_picture;
  const std::uint64_t width =
      dims.width > 0 && dims.width <= kMaxWidth ? static_cast<std::uint64_t>(dims.width) : 0;
  std::uint8_t* const out = request.to.memory.data();
  const std::size_t out_size = request.to.memory.size();
  const std::int64_t pitch = request.to.pitch;
  const std::uint64_t magnitude =
      pitch < 0 ? 0 - static_cast<std::uint64_t>(pitch) : static_cast<std::uint64_t>(pitch);
  // How far a row's wide steps may store: its memory row. Every row into one
  // place of zeroed memory finds the last one's pixels there, which the
  // slack's clearing would not keep: those rows are the plain steps' alone.
  const std::uint64_t room = pitch != 0 ? magnitude : zeroed ? 0 : width;
  // In a chunk, a wanted row is decoded only when its 0xFF is there.
  const std::uint8_t* const last_terminator = whole ? end : LastTerminator(p, end);

  const bool sampled = !sampled_rows.empty();
  const std::int64_t range_first = request.rows.first;
  std::int64_t range_end = range_first + request.rows.count;
  if (range_end > dims.height) range_end = dims.height;

  std::int64_t y = request.bytes_row;
  std::size_t k = 0;  // the place number of the next wanted row
  if (sampled) {
    while (k < sampled_rows.size() && sampled_rows[k] < y) ++k;
  }
  std::int64_t place = 0;     // the place of place number place_k
  std::size_t place_k = 0;
  bool place_known = false;  // false also where the place does not exist
  RowsDone done;
  const auto finish = [&](bool more) __attribute__((always_inline)) {
    done.more = more;
    done.next_row = static_cast<std::int32_t>(y);
    done.consumed = static_cast<std::size_t>(p - begin);
    done.wanted = k;
    return done;
  };

  // Decodes row y, wanted with place number `number`, from p, where the
  // layout puts it: memory[first + number * pitch] when that lies inside
  // (one pitch on from the last place when the number follows it), else
  // nowhere.
  const auto DecodeRowAt = [&](std::size_t number) __attribute__((always_inline)) {
    if (number != place_k + 1 || !place_known) {
      std::int64_t step;
      place_known = first <= static_cast<std::uint64_t>(INT64_MAX) &&
                    !__builtin_mul_overflow(static_cast<std::int64_t>(number), pitch, &step) &&
                    !__builtin_add_overflow(static_cast<std::int64_t>(first), step, &place);
    } else if (__builtin_add_overflow(place, pitch, &place)) {
      place_known = false;
    }
    place_k = number;
    const bool inside = place_known && place >= 0 && static_cast<std::uint64_t>(place) < out_size;

    if (!inside) {
      // No store of this row would land: only find its end.
      if (p != end) {
        const void* terminator =
            std::memchr(p, kRowTerminator, static_cast<std::size_t>(end - p));
        p = terminator ? static_cast<const std::uint8_t*>(terminator) + 1 : end;
      }
      return;
    }
    const auto row_start = static_cast<std::size_t>(place);
    const std::size_t left = out_size - row_start;
    // The row's stores stop at `row_end`; the wide ones at `limit`.
    std::size_t row_end = out_size;
    if (!zeroed && width < left) row_end = row_start + static_cast<std::size_t>(width);
    if (pitch > 0 && magnitude < row_end - row_start)
      row_end = row_start + static_cast<std::size_t>(magnitude);
    const std::size_t limit =
        room < row_end - row_start ? row_start + static_cast<std::size_t>(room) : row_end;

    Cursor at{p, row_start};
    if (p != end) {
      if constexpr (kSlack == 0) {
        at = DecodeRowPlainly(at, end, out, row_end);
      } else {
        // Memory fresh from the system has its pages mapped on first store.
        // Taken inside the wide steps, that fault costs far more than taken
        // here between rows: the next row's memory, still all 0, is faulted
        // in before this row is decoded.
        if (zeroed) {
          std::int64_t next;
          if (!__builtin_add_overflow(place, pitch, &next) && next >= 0 &&
              static_cast<std::uint64_t>(next) < out_size && next != place) {
            const std::size_t next_left = out_size - static_cast<std::size_t>(next);
            FaultInZeroPages(out + next, room < next_left ? static_cast<std::size_t>(room)
                                                          : next_left);
          }
        }
        bool ended = false;
        at = wide_steps(at, end, out, limit, ended);
        const std::size_t slack_end = limit - at.dst < kSlack ? limit : at.dst + kSlack;
        if (!ended) at = DecodeRowPlainly(at, end, out, row_end);
        if (zeroed && at.dst < slack_end) std::memset(out + at.dst, 0, slack_end - at.dst);
      }
    }
    if (!zeroed && at.dst < row_end) std::memset(out + at.dst, 0, row_end - at.dst);
    p = at.p;
  };

  // The plug-in's block, a zeroed bottom-up range of the whole bytes: the
  // places go down a pitch a row from the first, and every store runs up
  // to the memory's end, as in DecodeRowAt, with nothing else to work out
  // per row (tall pictures' rows are a few bytes each).
  if (!sampled && whole && zeroed && pitch < 0 && y >= range_first &&
      first <= static_cast<std::uint64_t>(INT64_MAX) / 2 && magnitude <= kMaxWidth + 4u) {
    const std::int64_t stop = range_end < dims.height ? range_end : dims.height;
    const auto step = static_cast<std::int64_t>(magnitude);
    std::int64_t at_place = static_cast<std::int64_t>(first) - (y - range_first) * step;
    for (; y < stop; ++y, at_place -= step) {
      if (!hook(static_cast<std::int32_t>(y), dims.height)) {
        k = static_cast<std::size_t>(y - range_first);
        done.result = DecodeResult::Stopped;
        return finish(false);
      }
      if (p == end) continue;
      if (at_place < 0 || static_cast<std::uint64_t>(at_place) >= out_size) {
        const void* terminator = std::memchr(p, kRowTerminator, static_cast<std::size_t>(end - p));
        p = terminator ? static_cast<const std::uint8_t*>(terminator) + 1 : end;
        continue;
      }
      const auto row_start = static_cast<std::size_t>(at_place);
      Cursor at{p, row_start};
      if constexpr (kSlack == 0) {
        at = DecodeRowPlainly(at, end, out, out_size);
      } else {
        const std::size_t left = out_size - row_start;
        const std::size_t limit = room < left ? row_start + static_cast<std::size_t>(room) : out_size;
        if (row_start >= magnitude) FaultInZeroPages(out + (row_start - magnitude), magnitude);
        bool ended = false;
        at = wide_steps(at, end, out, limit, ended);
        const std::size_t slack_end = limit - at.dst < kSlack ? limit : at.dst + kSlack;
        if (!ended) at = DecodeRowPlainly(at, end, out, out_size);
        if (at.dst < slack_end) std::memset(out + at.dst, 0, slack_end - at.dst);
      }
      p = at.p;
    }
    if (y > range_first) k = static_cast<std::size_t>(y - range_first);
    return finish(false);
  }

  // A range of the whole bytes from its first row on, the viewers' request:
  // row after row, nothing to look for between them.
  if (!sampled && whole && y >= range_first) {
    const std::int64_t stop = range_end < dims.height ? range_end : dims.height;
    for (; y < stop; ++y) {
      if (!hook(static_cast<std::int32_t>(y), dims.height)) {
        k = static_cast<std::size_t>(y - range_first);
        done.result = DecodeResult::Stopped;
        return finish(false);
      }
      DecodeRowAt(static_cast<std::size_t>(y - range_first));
    }
    if (y > range_first) k = static_cast<std::size_t>(y - range_first);
    return finish(false);
  }

  for (;;) {
    // The next wanted row, and its place number.
    std::int64_t target;
    if (sampled) {
      while (k < sampled_rows.size() && sampled_rows[k] < y) ++k;
      if (k == sampled_rows.size()) return finish(false);
      target = sampled_rows[k];
    } else {
      target = y < range_first ? range_first : y;
      k = static_cast<std::size_t>(target - range_first);
    }
    if (target >= dims.height || (!sampled && target >= range_end)) return finish(false);

    // Pass over the rows before it. 0xFF is always a terminator, never part
    // of a token, so a row not wanted is only its end to find, from
    // anywhere inside it.
    while (y < target) {
      if (p == end) {
        if (!whole) return finish(true);
        y = target;  // the bytes ran out: the rows between are rows of nothing
        break;
      }
      const void* terminator = std::memchr(p, kRowTerminator, static_cast<std::size_t>(end - p));
      if (!terminator) {
        p = end;
        if (!whole) return finish(true);
        y = target;
        break;
      }
      const std::uint8_t* const row_end = static_cast<const std::uint8_t*>(terminator) + 1;
      const bool short_row = row_end - p < 32;
      p = row_end;
      ++y;
      if (short_row && target - y > 16) {
        std::int64_t left = target - y;
        p = PassShortRows(p, end, left);
        y = target - left;
      }
    }
    if (!whole && (p == end || !last_terminator || p > last_terminator)) return finish(true);

    if (!hook(static_cast<std::int32_t>(y), dims.height)) {
      done.result = DecodeResult::Stopped;
      return finish(false);
    }

    DecodeRowAt(k);
    ++y;
    ++k;
  }
}

// The rows of a picture into a bottom-up block, as DecodeGrpRows decodes
// them: BottomUpRequest through DecodeRequestWith.
template <std::size_t kSlack, class Hook, class WideSteps>
inline DecodeResult DecodeRowsWith(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                                   std::span<std::uint8_t> block, Hook hook,
                                   WideSteps wide_steps) {
  return DecodeRequestWith<kSlack>(bytes, BottomUpRequest(dims, block, nullptr, nullptr), hook,
                                   wide_steps)
      .result;
}

// A RowHook and its context as DecodeRowsWith's hook; a null hook never
// stops.
struct PointerHook {
  RowHook hook;
  void* context;
  bool operator()(std::int32_t y, std::int32_t height) const {
    return !hook || hook(context, y, height);
  }
};

template <std::size_t kSlack, class WideSteps>
inline DecodeResult DecodeRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                               std::span<std::uint8_t> block, RowHook hook, void* context,
                               WideSteps wide_steps) {
  return DecodeRowsWith<kSlack>(bytes, dims, block, PointerHook{hook, context}, wide_steps);
}

// A request's rows in one form: its own hook through a pointer.
template <std::size_t kSlack, class WideSteps>
inline RowsDone DecodeRequest(std::span<const std::uint8_t> bytes, const RowRequest& request,
                              WideSteps wide_steps) {
  return DecodeRequestWith<kSlack>(bytes, request, PointerHook{request.hook, request.context},
                                   wide_steps);
}

// The plain form's rows: no wide steps, every row decoded byte by byte.
template <class Hook>
inline DecodeResult DecodePlainRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                                    std::span<std::uint8_t> block, Hook hook) {
  const auto no_wide_steps = [](Cursor at, const std::uint8_t*, std::uint8_t*, std::size_t,
                                bool&) { return at; };
  return DecodeRowsWith<0>(bytes, dims, block, hook, no_wide_steps);
}

// A request's rows in the plain form, with `hook(y, height)` in place of
// the request's own.
template <class Hook>
inline RowsDone DecodePlainRequest(std::span<const std::uint8_t> bytes, const RowRequest& request,
                                   Hook hook) {
  const auto no_wide_steps = [](Cursor at, const std::uint8_t*, std::uint8_t*, std::size_t,
                                bool&) { return at; };
  return DecodeRequestWith<0>(bytes, request, hook, no_wide_steps);
}

}  // namespace
}  // namespace grp::detail
