// The pictures the browser tests choose in the page, and what zedevgrp says
// and makes of each: the bundled samples, pictures made here to show each
// kind of refusal, a 4096 x 4096 picture, and PNG files of every colour
// type for the way back.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { decode, encode } from 'fast-png';

export const BIG = 4096;
// The longest side of the gallery's thumbnails (THUMB in web/site/worker.js).
export const THUMB = 160;

// Rows of BIG pixels: a literal, then runs of 31 and 32 pixels whose values
// shift with the row, so that a row written to the wrong place or a run cut
// short changes what is seen.
function bigPicture() {
  const bytes = [];
  for (let y = 0; y < BIG; ++y) {
    bytes.push(y & 0x7f);
    bytes.push((y >> 4) & 0x7f, 0x80 + 31);
    for (let x = 32; x < BIG; x += 32) bytes.push(((x >> 5) + (y >> 5)) & 0x7f, 0x80 + 32);
    bytes.push(0xff);
  }
  bytes.push(0xff);
  return Uint8Array.from(bytes);
}

// A row of `width` pixels of `value` in runs of at most 126, ended.
function runRow(width, value) {
  const out = [];
  for (let left = width; left > 0; left -= 126) out.push(value, 0x80 + Math.min(126, left));
  out.push(0xff);
  return out;
}

// A picture of `height` rows of `width` pixels, row y all of valueOf(y)
// (null: an empty row), with its end mark.
function rowsPicture(width, height, valueOf) {
  const rows = new Map();
  const parts = [];
  for (let y = 0; y < height; ++y) {
    const v = valueOf(y);
    if (v === null) parts.push(EMPTY_ROW);
    else {
      if (!rows.has(v)) rows.set(v, Uint8Array.from(runRow(width, v)));
      parts.push(rows.get(v));
    }
  }
  parts.push(EMPTY_ROW);
  return Buffer.concat(parts);
}
const EMPTY_ROW = Uint8Array.of(0xff);

// A PNG of `rows` (each row's bytes, filter byte 0 added here) under the
// given header, its data deflated as one stream.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
export function rawPng({ width, height, depth, colourType, palette }, rowBytes) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = depth;
  header[9] = colourType;
  const raw = Buffer.alloc((rowBytes + 1) * height);  // zero rows: filter 0, pixels 0
  const parts = [Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header)];
  if (palette) parts.push(chunk('PLTE', Buffer.from(palette)));
  parts.push(chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0)));
  return Buffer.concat(parts);
}

function palette(seed) {
  const out = new Uint8Array(256);
  let s = seed;
  for (let i = 0; i < out.length; ++i) {
    s = (s * 1103515245 + 12345) >>> 0;
    out[i] = s >>> 16;
  }
  return out;
}

const rgbaOf = (png) => {
  const out = new Uint8Array(png.width * png.height * 4);
  for (let i = 0; i < png.width * png.height; ++i) out.set([...png.palette[png.data[i]].slice(0, 3), 255], 4 * i);
  return out;
};

function pack(values, width, height, depth) {
  const rowBytes = Math.ceil((width * depth) / 8);
  const out = new Uint8Array(rowBytes * height);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const bit = x * depth;
      out[y * rowBytes + (bit >> 3)] |= values[y * width + x] << (8 - depth - (bit & 7));
    }
  return out;
}

// Runs zedevgrp; returns { status, stdout, stderr }.
export function zedevgrp(tool, args, cwd) {
  const r = spawnSync(tool, args, { cwd, encoding: 'latin1' });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// Writes every fixture under `dir` and asks zedevgrp about each. Returns
//   pictures, treePictures, hostilePictures: [{ path, info, ok, png, thumb }]
//             (png: zedevgrp to-png's decoded PNG, none for the two largest;
//             thumb: zedevgrp thumbnail's at THUMB pixels, decoded)
//   pngs:     [{ path, error } | { path, grpName, palName, grp, pal }]
export function makeFixtures(tool, samples, dir) {
  const pics = join(dir, 'pictures');
  const bigDir = join(dir, 'big');
  const pngDir = join(dir, 'png');
  const expected = join(dir, 'expected');
  for (const d of [pics, bigDir, pngDir, expected]) mkdirSync(d, { recursive: true });

  for (const name of readdirSync(samples))
    if (/\.(GRP|PAL)$/.test(name)) copyFileSync(join(samples, name), join(pics, name));
  const sample = (name) => readFileSync(join(samples, name));
  const put = (name, bytes) => writeFileSync(join(pics, name), bytes);
  put('SECOND.GRP', sample('SCENE.GRP'));    // its palette in the second form only
  put('SECONDA.PAL', sample('TILES.PAL'));
  put('LONELY.GRP', sample('THIN.GRP'));     // no palette at all
  put('BROKEN.GRP', Uint8Array.of(1, 2, 3, 0xff, 1, 2, 0xff, 0xff));  // a short second row
  put('BROKEN.PAL', sample('RAMP.PAL'));
  put('NOEND.GRP', Uint8Array.of(1, 2, 0xff, 3, 4, 0xff, 5));  // no end mark
  put('NOEND.PAL', sample('RAMP.PAL'));
  put('SHORT.GRP', sample('RAMP.GRP'));
  put('SHORT.PAL', sample('RAMP.PAL').subarray(0, 100));
  put('small.grp', sample('THIN.GRP'));      // the rule builds small.PAL, which is not SMALL.PAL
  put('SMALL.PAL', sample('THIN.PAL'));
  put('TITLE.DAT', sample('RAMP.GRP'));      // not named .GRP, but the plug-in lists it
  put('TITLE.PAL', sample('TILES.PAL'));
  put('NOTES.TXT', 'not a picture\n');
  put('LONG_NAMED-PICTURE_OF_A_SCENE.GRP', sample('SCENE.GRP'));  // wider than a card
  put('LONG_NAMED-PICTURE_OF_A_SCENE.PAL', sample('SCENE.PAL'));
  // A folder with sub-folders: each palette belongs to the pictures beside it.
  const tree = join(dir, 'tree');
  for (const d of ['A', 'B', 'B/C']) mkdirSync(join(tree, d), { recursive: true });
  copyFileSync(join(samples, 'SCENE.GRP'), join(tree, 'A/SCENE.GRP'));
  copyFileSync(join(samples, 'SCENE.PAL'), join(tree, 'A/SCENE.PAL'));
  copyFileSync(join(samples, 'SCENE.GRP'), join(tree, 'B/SCENE.GRP'));
  copyFileSync(join(samples, 'TILES.GRP'), join(tree, 'B/C/TILES.GRP'));
  copyFileSync(join(samples, 'TILES.PAL'), join(tree, 'B/C/TILESA.PAL'));
  writeFileSync(join(bigDir, 'BIG.GRP'), bigPicture());
  writeFileSync(join(bigDir, 'BIG.PAL'), palette(7));

  const describe = (folder, names, skipPng = []) =>
    names.map((path) => {
      const info = zedevgrp(tool, ['info', '--quiet', path], folder);
      const picture = { path, info: info.stdout, ok: info.status === 0 };
      if (picture.ok && !skipPng.includes(path)) {
        const out = join(expected, `${folder === bigDir ? 'big-' : ''}${path.replaceAll('/', '-')}.png`);
        const made = zedevgrp(tool, ['to-png', '--quiet', path, '-o', out], folder);
        if (made.status !== 0) throw new Error(`zedevgrp to-png ${path}: ${made.stderr}`);
        picture.png = decode(readFileSync(out));
      }
      if (picture.ok) {
        const out = join(expected, `thumb-${folder === bigDir ? 'big-' : ''}${path.replaceAll('/', '-')}.png`);
        const made = zedevgrp(tool, ['thumbnail', path, out, String(THUMB)], folder);
        if (made.status !== 0) throw new Error(`zedevgrp thumbnail ${path}: ${made.stderr}`);
        picture.thumb = decode(readFileSync(out));
      }
      return picture;
    });
  // Hostile sizes beside an ordinary picture: a block of almost 2 GiB in
  // 33 KB, 26000 x 26000, a column and a line a million pixels long, and a
  // file cut short after a row, which has no end mark.
  const hostile = join(dir, 'hostile');
  mkdirSync(hostile);
  const hostilePictures = {
    'HUGE.GRP': rowsPicture(65536, 32767, (y) => (y === 0 ? 5 : null)),
    'GIANT.GRP': rowsPicture(26000, 26000, (y) => (y >> 8) & 0x7f),
    'TALL.GRP': rowsPicture(1, 1000000, (y) => (y * 7) % 127),
    'WIDE.GRP': rowsPicture(1000000, 2, (y) => 40 + y),
    'CUT.GRP': Uint8Array.of(1, 2, 0xff, 3, 4, 0xff),
    'SCENE.GRP': sample('SCENE.GRP'),
  };
  for (const [name, bytes] of Object.entries(hostilePictures)) {
    writeFileSync(join(hostile, name), bytes);
    writeFileSync(join(hostile, name.replace('.GRP', '.PAL')), sample('RAMP.PAL'));
  }
  // PNG files whose few bytes inflate to billions of pixels.
  const bombs = join(dir, 'bombs');
  mkdirSync(bombs);
  writeFileSync(join(bombs, 'grey1.png'),
                rawPng({ width: 40000, height: 40000, depth: 1, colourType: 0 }, 5000));
  writeFileSync(join(bombs, 'indexed1.png'),
                rawPng({ width: 46000, height: 46000, depth: 1, colourType: 3, palette: [0, 0, 0, 255, 255, 255] }, 5750));

  const pictures = describe(pics, readdirSync(pics).filter((n) => /\.grp$/i.test(n) || n === 'TITLE.DAT').sort());
  const big = describe(bigDir, ['BIG.GRP'])[0];
  const treePictures = describe(dir, ['tree/A/SCENE.GRP', 'tree/B/C/TILES.GRP', 'tree/B/SCENE.GRP']);
  const hostileResults = describe(hostile, Object.keys(hostilePictures).sort(), ['HUGE.GRP', 'GIANT.GRP']);

  // The way back: PNG files of every colour type and depth, and the refusals.
  const pngs = {};
  for (const p of pictures.filter((p) => p.ok && /^[A-Z]+\.GRP$/.test(p.path)))
    pngs[p.path.replace('.GRP', '.png')] = encode(p.png);
  const scene = pictures.find((p) => p.path === 'SCENE.GRP').png;
  const sceneRgba = rgbaOf(scene);
  pngs['scene-rgba.png'] = encode({ width: scene.width, height: scene.height, data: sceneRgba, channels: 4 });
  pngs['scene-rgb16.png'] = encode({
    width: scene.width, height: scene.height, channels: 3, depth: 16,
    // The low bytes differ from the high ones: from-png keeps the high byte.
    data: Uint16Array.from(sceneRgba.filter((_, i) => i % 4 !== 3), (v) => (v << 8) | (~v & 0xff)),
  });
  pngs['scene-adam7.png'] = encode(scene, { interlace: 'Adam7' });
  const grey = Uint8Array.from({ length: 40 * 9 }, (_, i) => (i * 7) % 16);
  pngs['grey4.png'] = encode({ width: 40, height: 9, channels: 1, depth: 4, data: pack(grey, 40, 9, 4) });
  pngs['grey-alpha.png'] = encode({ width: 40, height: 9, channels: 2,
                                    data: Uint8Array.from({ length: 720 }, (_, i) => (i % 2 ? 255 : i * 3)) });
  const two = Uint8Array.from({ length: 13 * 5 }, (_, i) => (i * 5) % 4);
  pngs['indexed2.png'] = encode({ width: 13, height: 5, channels: 1, depth: 2, data: pack(two, 13, 5, 2),
                                  palette: [[250, 0, 0], [0, 250, 0], [0, 0, 250], [9, 9, 9]] });
  const many = new Uint8Array(16 * 16 * 3);
  for (let i = 0; i < 256; ++i) many.set([(i & 15) << 4, (i >> 4) << 4, 0], 3 * i);
  pngs['many-colours.png'] = encode({ width: 16, height: 16, channels: 3, data: many });
  const holes = sceneRgba.slice();
  holes[4 * 37 + 3] = 10;
  pngs['transparent.png'] = encode({ width: scene.width, height: scene.height, data: holes, channels: 4 });
  const high = new Uint8Array(6 * 4).fill(3);
  high[9] = 200;
  const highPalette = Array.from({ length: 256 }, (_, i) => (i === 200 ? [255, 0, 0] : [i & 0x7f, 0, 0]));
  pngs['high-index.png'] = encode({ width: 6, height: 4, channels: 1, data: high, palette: highPalette });
  // An indexed PNG whose tRNS makes entry 0 transparent, and one whose
  // tRNS leaves every used entry opaque.
  const clear = scene.palette.map((c, i) => [c[0], c[1], c[2], i === 0 ? 0 : 255]);
  pngs['trns-used.png'] = encode({ ...scene, data: scene.data.map((v, i) => (i === 0 ? 0 : v)), palette: clear });
  pngs['trns-unused.png'] = encode({ ...scene, data: scene.data.map((v) => v || 1), palette: clear });
  pngs['fake.png'] = new TextEncoder().encode('GIF89a, not a PNG at all');
  for (const [name, bytes] of Object.entries(pngs)) writeFileSync(join(pngDir, name), bytes);

  const pngResults = Object.keys(pngs).sort().map((path) => {
    const grp = path.replace(/\.png$/, '.GRP');
    const made = zedevgrp(tool, ['from-png', '--quiet', path, '-o', join(expected, grp)], pngDir);
    if (made.status !== 0) {
      const prefix = `zedevgrp: ${path}: `;
      const line = made.stderr.split('\n').find((l) => l.startsWith(prefix));
      if (!line) throw new Error(`zedevgrp from-png ${path}: ${made.stderr}`);
      return { path, error: line.slice(prefix.length) };
    }
    const pal = grp.replace(/\.GRP$/, '.PAL');
    return { path, grpName: grp, palName: pal, grp: readFileSync(join(expected, grp)),
             pal: readFileSync(join(expected, pal)) };
  });

  // Edits dropped beside their originals: SCENE mirrored and saved as RGB,
  // TILES with one colour its palette lacks. Each should come back as
  // zedevgrp from-png --like writes it, or be refused in its words.
  const keptDir = join(dir, 'kept');
  mkdirSync(keptDir);
  for (const name of ['SCENE', 'TILES'])
    for (const ext of ['.GRP', '.PAL']) copyFileSync(join(samples, name + ext), join(keptDir, name + ext));
  const mirrored = new Uint8Array(scene.width * scene.height * 3);
  for (let i = 0; i < scene.width * scene.height; ++i) {
    const x = i % scene.width, from = i - x + (scene.width - 1 - x);
    mirrored.set(sceneRgba.subarray(4 * from, 4 * from + 3), 3 * i);
  }
  writeFileSync(join(keptDir, 'SCENE.png'), encode({ width: scene.width, height: scene.height, data: mirrored, channels: 3 }));
  const tiles = pictures.find((p) => p.path === 'TILES.GRP').png;
  const foreign = rgbaOf(tiles);
  foreign.set([8, 247, 74], 4 * 5);
  writeFileSync(join(keptDir, 'TILES.png'), encode({ width: tiles.width, height: tiles.height, data: foreign, channels: 4 }));
  const kept = ['SCENE.png', 'TILES.png'].map((path) => {
    const grp = path.replace(/\.png$/, '.GRP');
    const made = zedevgrp(tool, ['from-png', '--quiet', path, '--like', grp, '-o', join(expected, `kept-${grp}`)], keptDir);
    if (made.status !== 0) return { path, error: made.stderr.split('\n')[0].slice(`zedevgrp: ${path}: `.length) };
    return { path, grp: readFileSync(join(expected, `kept-${grp}`)),
             pal: readFileSync(join(expected, `kept-${grp.replace(/\.GRP$/, '.PAL')}`)) };
  });

  return { pics, bigDir, pngDir, tree, hostile, bombs, pictures, big, treePictures,
           hostilePictures: hostileResults, pngs: pngResults, keptDir, kept };
}
