// PNG files for the page, through fast-png: the indexed PNG that to-png
// writes, and the image that from-png reads, unpacked the way zedevgrp's
// PNG reader hands it to the codec (indexed images keep their indices and
// palette; everything else becomes 8-bit RGBA).
import { decode, encode, hasPngSignature } from './vendor/fast-png/index.js';

// An 8-bit indexed PNG with the 256-entry palette `palette` (RGBA bytes, all
// opaque) and `indices`, width * height bytes, rows top first.
export function writeIndexedPng(width, height, indices, palette) {
  const entries = [];
  for (let i = 0; i < 256; ++i) entries.push([palette[4 * i], palette[4 * i + 1], palette[4 * i + 2]]);
  return encode({ width, height, data: indices, depth: 8, channels: 1, palette: entries });
}

// The most memory converting one PNG may take in the page, as pngMemory
// counts it.
export const PNG_LIMIT = 2 ** 30;

// What a PNG's header says, or null when the bytes are too short to hold
// one: { width, height, depth, colourType }.
function readHeader(bytes) {
  if (bytes.length < 26) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return { width: view.getUint32(16), height: view.getUint32(20), depth: bytes[24], colourType: bytes[25] };
}

const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

// The bytes converting a PNG of this header holds at its peak: its rows
// inflated and then unfiltered (fast-png keeps both), the pixels unpacked to
// a byte (indexed) or four (anything else) and their copy in the codec, and
// the codec's indices. Compressed PNG data can be small for a huge picture,
// so this is asked of the header before anything is inflated.
export function pngMemory({ width, height, depth, colourType }) {
  const channels = CHANNELS[colourType] ?? 4;
  const rows = (Math.ceil((width * channels * depth) / 8) + 1) * height;
  const pixels = width * height * (colourType === 3 ? 1 : 4);
  return 2 * rows + 2 * pixels + width * height;
}

// Samples of `depth` bits packed in rows of `rowBytes` bytes, one sample a
// byte.
function unpack(data, width, height, depth, rowBytes) {
  const out = new Uint8Array(width * height);
  const perByte = 8 / depth;
  const mask = (1 << depth) - 1;
  for (let y = 0; y < height; ++y) {
    const row = y * rowBytes;
    for (let x = 0; x < width; ++x) {
      const byte = data[row + Math.floor(x / perByte)];
      const shift = 8 - depth * ((x % perByte) + 1);
      out[y * width + x] = (byte >> shift) & mask;
    }
  }
  return out;
}

// Reads PNG bytes as from-png does. Before anything is inflated, a PNG whose
// conversion would take more than `limit` bytes (pngMemory) is refused in
// the page's words, and `checkSize(width, height)` answers the codec's size
// refusal. Returns { image } with { width, height, indexed, palette (RGBA
// bytes), pixels }, or { error }.
export function readPngImage(bytes, checkSize, limit) {
  if (!hasPngSignature(bytes))
    return { error: 'not a PNG file (its first 8 bytes are not the PNG signature)' };
  const header = readHeader(bytes);
  if (header) {
    const need = pngMemory(header);
    if (need > limit)
      return { error: `too large for this page: converting ${header.width} x ${header.height} pixels ` +
                      `takes about ${Math.ceil(need / 2 ** 20)} MiB here, and the page allows ` +
                      `${Math.ceil(limit / 2 ** 20)} MiB` };
    const refusal = checkSize(header.width, header.height);
    if (refusal) return { error: refusal };
  }
  let png;
  try {
    png = decode(bytes, { checkCrc: true });
  } catch (e) {
    return { error: `damaged PNG: ${e.message}` };
  }
  const { width, height, depth, channels, data } = png;
  const count = width * height;
  const rowBytes = Math.ceil((width * depth * channels) / 8);
  if (png.palette && channels === 1) {
    const palette = new Uint8Array(png.palette.length * 4);
    png.palette.forEach((c, i) => palette.set([c[0], c[1], c[2], c.length > 3 ? c[3] : 255], 4 * i));
    const pixels = depth === 8 ? data : unpack(data, width, height, depth, rowBytes);
    return { image: { width, height, indexed: true, palette, pixels } };
  }

  // Grey and truecolour, with or without alpha, at any depth: 16-bit samples
  // keep their high byte, grey of fewer than 8 bits is scaled to 8, and a
  // tRNS colour (compared at the file's own depth) becomes alpha 0.
  const samples = depth < 8 ? unpack(data, width * channels, height, depth, rowBytes) : data;
  const scale = depth < 8 ? 255 / ((1 << depth) - 1) : 1;
  const to8 = depth === 16 ? (v) => v >> 8 : depth < 8 ? (v) => v * scale : (v) => v;
  const grey = channels <= 2;
  const hasAlpha = channels === 2 || channels === 4;
  const key = png.transparency;
  const pixels = new Uint8Array(count * 4);
  for (let i = 0; i < count; ++i) {
    const s = i * channels;
    let r, g, b;
    if (grey) {
      r = g = b = samples[s];
    } else {
      r = samples[s];
      g = samples[s + 1];
      b = samples[s + 2];
    }
    let a = hasAlpha ? to8(samples[s + channels - 1]) : 255;
    if (key && !hasAlpha) {
      const keyed = grey ? r === key[0] : r === key[0] && g === key[1] && b === key[2];
      if (keyed) a = 0;
    }
    pixels[4 * i] = to8(r);
    pixels[4 * i + 1] = to8(g);
    pixels[4 * i + 2] = to8(b);
    pixels[4 * i + 3] = a;
  }
  return { image: { width, height, indexed: false, palette: new Uint8Array(0), pixels } };
}
