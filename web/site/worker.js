// The page's worker: the codec (wasm) and everything heavy, off the page's
// thread. The chosen files are mounted under their own names in one folder
// of the module's file system, and the codec's own file operations run on
// those paths: what it finds, decodes and says is what zedevgrp finds,
// decodes and says for the same folder.
//
// Messages in:  open {batch, files: [{path, file}]}, view {id}, png {id}, zip {}
// Messages out: ready {codec: 'simd' or 'plain'}, failed, start, progress,
//               picture, refused, converted, done, view, png, zip (see app.js)
import { loadCodec } from './codec_module.js';
import { zipSync } from './vendor/fflate/browser.js';
import { PNG_LIMIT, readPngImage, writeIndexedPng } from './png_image.js';

const THUMB = 160;  // longest side of a thumbnail, in pixels
// The largest pixel block a picture may have here. The module's memory grows
// to 2 GiB (scripts/web.sh) and holds the file and the block while a picture
// decodes, so half of it goes to the block; the codec checks the scanned
// size against this before it allocates anything for the pixels.
const DECODE_LIMIT = 2 ** 30;
// The most pixels the viewer draws (as RGBA bitmaps, 4 bytes a pixel), and
// the bitmaps it draws them in: no side longer than TILE_SIDE and no more
// than TILE_AREA pixels each, sizes every browser's canvas takes.
const VIEW_LIMIT = 2 ** 26;
const TILE_SIDE = 8192;
const TILE_AREA = 4096 * 4096;

const MIB = 2 ** 20;
const mib = (bytes) => `${Math.ceil(bytes / MIB)} MiB`;

// Files of up to PREFETCH_FILE bytes, PREFETCH_TOTAL in all, are read ahead
// of the codec, many at once, into the module's own file system: a read of
// a chosen file while the codec waits costs a millisecond or two whatever
// its size, and a picture needs two (itself and its palette). Larger files
// are read only as the codec reads them.
const PREFETCH_FILE = 2 ** 20;
const PREFETCH_TOTAL = 2 ** 28;
const PREFETCHING = 32;  // reads under way at once

let codec = null;
let folder = null;
let mounted = null;  // { batch, files, bytes } of the folder mounted now
const pictures = new Map();  // id -> { path, width, height, indices, palette }

// The bytes of each small file of `files` (undefined for the others, and for
// any that cannot be read now: the codec then meets that itself).
async function prefetch(files) {
  const bytes = new Array(files.length);
  let next = 0;
  let total = 0;
  const reader = async () => {
    while (next < files.length) {
      const i = next++;
      const { size } = files[i].file;
      if (size > PREFETCH_FILE || total + size > PREFETCH_TOTAL) continue;
      total += size;
      try {
        bytes[i] = new Uint8Array(await files[i].file.arrayBuffer());
      } catch {
        total -= size;
      }
    }
  };
  await Promise.all(Array.from({ length: PREFETCHING }, reader));
  return bytes;
}

function removeTree(fs, path) {
  for (const name of fs.readdir(path)) {
    if (name === '.' || name === '..') continue;
    const child = `${path}/${name}`;
    if (fs.isDir(fs.lstat(child).mode)) removeTree(fs, child);
    else fs.unlink(child);
  }
  fs.rmdir(path);
}

// Puts the chosen files under one folder, keeping their relative paths, and
// makes it the current folder, so that every path the codec sees and names
// is the file's own. The files read ahead (`bytes`) are written there; the
// others are links of the same names into a read-only mount of the File
// objects beside it, read only when the codec reads them.
function mountFolder(batch, files, bytes) {
  const fs = codec.FS;
  fs.chdir('/');
  if (folder && fs.analyzePath(folder).exists) {
    removeTree(fs, folder);
    fs.unmount(`${folder}-files`);
    fs.rmdir(`${folder}-files`);
  }
  folder = `/chosen-${batch}`;
  fs.mkdir(`${folder}-files`);
  fs.mount(fs.filesystems.WORKERFS, { blobs: files.map((f) => ({ name: f.path, data: f.file })) },
           `${folder}-files`);
  fs.mkdir(folder);
  files.forEach(({ path }, i) => {
    const parts = path.split('/');
    for (let k = 1; k < parts.length; ++k) {
      const dir = `${folder}/${parts.slice(0, k).join('/')}`;
      if (!fs.analyzePath(dir).exists) fs.mkdir(dir);
    }
    if (bytes[i]) fs.writeFile(`${folder}/${path}`, bytes[i], { canOwn: true });
    else fs.symlink(`${folder}-files/${path}`, `${folder}/${path}`);
  });
  fs.chdir(folder);
  mounted = { batch, files, bytes };
}

// A module that aborted answers nothing more: a fresh one takes its place,
// with the same files.
async function restartCodec() {
  codec = (await loadCodec(codecChoice)).codec;
  folder = null;
  if (mounted) mountFolder(mounted.batch, mounted.files, mounted.bytes);
}

function coloursUsed(indices) {
  const seen = new Uint8Array(256);
  for (let i = 0; i < indices.length; ++i) seen[indices[i]] = 1;
  return seen.reduce((n, v) => n + v, 0);
}

// The reason for a picture the page does not show, with what `zedevgrp info`
// says about it: the page's own words for a picture larger than it decodes,
// else info's.
function refusalOf(path, opened) {
  if (opened.tooLarge)
    return { text: describe(path).text,
             reason: `too large for this page: ${opened.width} x ${opened.height} pixels need ` +
                     `${mib(opened.block)}, and the page decodes pictures of up to ${mib(DECODE_LIMIT)}` };
  return { text: opened.text, reason: opened.reason };
}

// One call reads the picture and its palette once and decodes the picture
// when to-png would convert it and the page can hold it.
function openPicture(batch, id, path) {
  const start = performance.now();
  const opened = codec.open(path, DECODE_LIMIT, THUMB);
  spent.decode += performance.now() - start;
  if (!opened.ok || opened.tooLarge) {
    postMessage({ type: 'refused', batch, path, ...refusalOf(path, opened) });
    return;
  }
  // The thumbnail is the codec's, made as the picture was decoded.
  const { width, height, indices, palette, found, notes, thumb } = opened;
  pictures.set(id, { path, width, height, indices, palette });
  // A picture without its end mark is shown as the plug-in's decoder reads
  // it, with `notes`: what info notes about it and why the plug-in would not
  // list it. Others need no description.
  postMessage({ type: 'picture', batch, id, path, width, height, palette: found,
                colours: coloursUsed(indices), notes, thumb },
              [thumb.rgba.buffer]);
}

// Runs `work` (which may abort the module) for one file of the choice; on a
// failure the file is listed with its reason and the choice goes on.
async function guarded(work, failed) {
  try {
    work();
  } catch (error) {
    const aborted = error instanceof WebAssembly.RuntimeError || /abort/i.test(String(error?.message ?? error));
    if (aborted) await restartCodec();
    failed(aborted ? 'the decoder stopped on this file (not enough memory?)' : String(error?.message ?? error));
  }
}

function convertPng(batch, path) {
  const bytes = codec.FS.readFile(path);
  const grp = codec.outputName(path, '.GRP');
  const named = codec.outputPalettePath(grp);
  const pal = named.path;
  const read = named.error ? named : readPngImage(bytes, (w, h) => codec.checkSize(w, h), PNG_LIMIT);
  let result = read.error ? { error: read.error } : null;
  if (!result) {
    const { width, height, indexed, palette, pixels } = read.image;
    result = codec.encode(width, height, indexed, palette, pixels, path);
    result.width = width;
    result.height = height;
  }
  if (result.error) {
    postMessage({ type: 'converted', batch, path, error: result.error });
    return;
  }
  postMessage({ type: 'converted', batch, path, grpName: grp, palName: pal, grp: result.grp,
                pal: result.pal, colours: result.colours, width: result.width,
                height: result.height, kept: result.kept }, [result.grp.buffer, result.pal.buffer]);
}

let latest = 0;  // the newest choice's batch
// What the current choice has cost so far, in ms, sent with its answer: the
// reading ahead, the decoding (the codec makes each thumbnail with it), and
// the descriptions (census included) with their number.
let spent = null;

// What `zedevgrp info` says about `path`, timed and counted.
function describe(path) {
  const start = performance.now();
  const report = codec.describe(path);
  spent.describe += performance.now() - start;
  spent.described += 1;
  return report;
}

async function open({ batch, files }) {
  latest = batch;
  const fetchStart = performance.now();
  const bytes = await prefetch(files);
  if (batch !== latest) return;
  mountFolder(batch, files, bytes);
  pictures.clear();
  spent = { prefetch: performance.now() - fetchStart, decode: 0, describe: 0, described: 0 };
  const paths = files.map((f) => f.path).sort();
  const work = [];
  let skipped = 0;
  // Every .grp file is a picture, shown or refused; any other file that the
  // plug-in would list is one too; palettes serve the pictures; .png files
  // are converted; the rest is skipped.
  for (const path of paths) {
    const name = path.toLowerCase();
    if (name.endsWith('.png')) work.push({ path, png: true });
    else if (name.endsWith('.grp') || codec.isSupported(path)) work.push({ path });
    else if (!codec.endsInPal(path)) ++skipped;
  }
  postMessage({ type: 'start', batch, total: work.length });
  let id = 0;
  let since = performance.now();
  for (const [done, item] of work.entries()) {
    if (item.png)
      await guarded(() => convertPng(batch, item.path),
                    (error) => postMessage({ type: 'converted', batch, path: item.path, error }));
    else {
      const pictureId = `${batch}:${id++}`;
      await guarded(() => openPicture(batch, pictureId, item.path),
                    (reason) => postMessage({ type: 'refused', batch, path: item.path, reason, text: '' }));
    }
    postMessage({ type: 'progress', batch, done: done + 1, total: work.length });
    // Now and then let other requests in (a picture to show, a download),
    // and stop when a newer choice has replaced this one.
    if (performance.now() - since > 50) {
      await new Promise((resolve) => setTimeout(resolve));
      if (batch !== latest) return;
      since = performance.now();
    }
  }
  postMessage({ type: 'done', batch, skipped, spent });
}

// The picture in RGBA bitmaps of at most TILE_SIDE a side and TILE_AREA
// pixels, each with its place: { x, y, bitmap }.
async function tilesOf(p) {
  const lut = new Uint32Array(p.palette.buffer.slice(p.palette.byteOffset, p.palette.byteOffset + 1024));
  const tileWidth = Math.min(p.width, TILE_SIDE);
  const tileHeight = Math.min(p.height, TILE_SIDE, Math.max(1, Math.floor(TILE_AREA / tileWidth)));
  const tiles = [];
  for (let top = 0; top < p.height; top += tileHeight) {
    for (let left = 0; left < p.width; left += tileWidth) {
      const w = Math.min(tileWidth, p.width - left);
      const h = Math.min(tileHeight, p.height - top);
      const rgba = new Uint32Array(w * h);
      for (let y = 0; y < h; ++y) {
        const row = (top + y) * p.width + left;
        for (let x = 0; x < w; ++x) rgba[y * w + x] = lut[p.indices[row + x]];
      }
      const bitmap = await createImageBitmap(new ImageData(new Uint8ClampedArray(rgba.buffer), w, h));
      tiles.push({ x: left, y: top, bitmap });
    }
  }
  return tiles;
}

async function view({ id }) {
  const p = pictures.get(id);
  if (!p) return;
  if (p.width * p.height > VIEW_LIMIT) {
    postMessage({ type: 'view', id, tiles: [],
                  refusal: `${p.width} x ${p.height} pixels are more than this viewer draws ` +
                           `(${VIEW_LIMIT / MIB} million pixels); the gallery shows it small` });
    return;
  }
  let tiles;
  try {
    tiles = await tilesOf(p);
  } catch (error) {
    // Out of memory for the bitmaps, most likely: said in the viewer, which
    // would otherwise wait for them.
    postMessage({ type: 'view', id, tiles: [], refusal: `the viewer could not draw it: ${error?.message ?? error}` });
    return;
  }
  postMessage({ type: 'view', id, tiles }, tiles.map((t) => t.bitmap));
}

// to-png writes the PNG made from NAME.GRP as NAME.png beside it.
const pngName = (path) => codec.outputName(path, '.png');

// Writing a PNG holds its filtered rows and their deflated copy beside the
// picture: pictures the viewer would not draw are not written here either.
const tooLargeToWrite = (p) => p.width * p.height > VIEW_LIMIT;

function png({ id }) {
  const p = pictures.get(id);
  if (!p) return;
  if (tooLargeToWrite(p)) {
    postMessage({ type: 'png', id, error: `${p.path} is too large to write as PNG in this page ` +
                                          `(more than ${VIEW_LIMIT / MIB} million pixels); zedevgrp to-png converts it` });
    return;
  }
  const bytes = writeIndexedPng(p.width, p.height, p.indices, p.palette);
  postMessage({ type: 'png', id, name: pngName(p.path), bytes }, [bytes.buffer]);
}

function zip() {
  const entries = {};
  const left = [];
  let done = 0;
  for (const p of pictures.values()) {
    // The pictures are compressed already; the archive only stores them.
    if (tooLargeToWrite(p)) left.push(p.path);
    else entries[pngName(p.path)] = [writeIndexedPng(p.width, p.height, p.indices, p.palette), { level: 0 }];
    postMessage({ type: 'progress', batch: null, done: ++done, total: pictures.size });
  }
  const bytes = zipSync(entries);
  postMessage({ type: 'zip', bytes, left }, [bytes.buffer]);
}

const handlers = { open, view, png, zip };
const queue = [];

onmessage = (event) => {
  queue.push(event.data);
};

// The page's ?codec=plain asks for the plain build (codec_module.js).
const codecChoice = new URL(self.location.href).searchParams.get('codec');
loadCodec(codecChoice).then(
  async ({ codec: module, kind }) => {
    codec = module;
    postMessage({ type: 'ready', codec: kind });
    onmessage = (event) => handlers[event.data.type]?.(event.data);
    for (const message of queue.splice(0)) await handlers[message.type]?.(message);
  },
  (error) => postMessage({ type: 'failed', message: String(error) }),
);
