// The page's worker: the codec (wasm) and everything heavy, off the page's
// thread. The chosen files are mounted under their own names in one folder
// of the module's file system, and the codec's own file operations run on
// those paths: what it finds, decodes and says is what zedevgrp finds,
// decodes and says for the same folder.
//
// Messages in:  open {batch, files: [{path, file}]}, view {id}, png {id}, zip {}
// Messages out: ready {codec: 'simd' or 'plain'}, failed, start, progress,
//               picture, refused, converted, done, view, png, zip (see app.js);
//               picture, refused and converted carry the choice's progress
//               {done, total} with them.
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

// Files of up to READ_FILE bytes, READ_TOTAL in all, are read into the
// module's own file system, many at once, in the order the pictures are
// taken, while the pictures already read are decoded: a read of a chosen
// file while the codec waits costs a millisecond or two whatever its size,
// and a picture needs two (itself and its palette). Larger files are read
// only as the codec reads them.
const READ_FILE = 2 ** 20;
const READ_TOTAL = 2 ** 28;
const READING = 32;  // reads under way at once

let codec = null;
let folder = null;
let mounted = null;  // { batch, files, bytes } of the folder mounted now
// id -> { path, width, height }; the pixels are decoded again when asked for.
const pictures = new Map();
// The picture decoded last, for the viewer and its PNG: { id, decoded }.
let lastDecoded = null;

// The reader (reader.js), started with the first choice.
let reader = null;
const readEnded = new Map();  // index -> what to run when its read ends, for the current choice

// Starts reading the small files of `choice` (in their order) into its
// `bytes`, in the reader, and places each in the folder as its read ends
// (or, too large or unreadable now, as a link: the codec then meets that
// itself). Returns a promise per file, resolved once it is placed.
function readAhead(choice) {
  const { batch, files, bytes } = choice;
  readEnded.clear();
  const placed = (i) => {
    if (mounted === choice) placeFile(i);
  };
  const toRead = [];
  let total = 0;
  const settled = files.map(({ file }, index) => {
    if (file.size > READ_FILE || total + file.size > READ_TOTAL) {
      placed(index);
      return Promise.resolve();
    }
    total += file.size;
    toRead.push({ index, file });
    return new Promise((resolve) => {
      readEnded.set(index, (read) => {
        if (read) bytes[index] = new Uint8Array(read);
        placed(index);
        resolve();
      });
    });
  });
  if (!reader) {
    reader = new Worker('reader.js');
    reader.onmessage = ({ data: { batch: from, read } }) => {
      if (from === latest) for (const { index, bytes: got } of read) readEnded.get(index)?.(got);
    };
  }
  reader.postMessage({ batch, reading: READING, files: toRead });
  return settled;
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

// Puts the chosen files of `choice` ({ batch, files, bytes, placed }) under
// one folder, keeping their relative paths, and makes it the current
// folder, so that every path the codec sees and names is the file's own.
// Each file read ahead is written there once its read has ended
// (placeFile); the others are links of the same names into a read-only
// mount of the File objects beside it, read only when the codec reads them.
function mountFolder(choice) {
  const fs = codec.FS;
  fs.chdir('/');
  if (folder && fs.analyzePath(folder).exists) {
    removeTree(fs, folder);
    fs.unmount(`${folder}-files`);
    fs.rmdir(`${folder}-files`);
  }
  folder = `/chosen-${choice.batch}`;
  fs.mkdir(`${folder}-files`);
  fs.mount(fs.filesystems.WORKERFS, { blobs: choice.files.map((f) => ({ name: f.path, data: f.file })) },
           `${folder}-files`);
  fs.mkdir(folder);
  for (const { path } of choice.files) {
    const parts = path.split('/');
    for (let k = 1; k < parts.length; ++k) {
      const dir = `${folder}/${parts.slice(0, k).join('/')}`;
      if (!fs.analyzePath(dir).exists) fs.mkdir(dir);
    }
  }
  fs.chdir(folder);
  mounted = choice;
  choice.placed.forEach((done, i) => done && placeFile(i));
}

// File i of the mounted choice into its folder, now that its read has ended.
function placeFile(i) {
  const fs = codec.FS;
  const { path } = mounted.files[i];
  const bytes = mounted.bytes[i];
  if (bytes) fs.writeFile(`${folder}/${path}`, bytes, { canOwn: true });
  else fs.symlink(`${folder}-files/${path}`, `${folder}/${path}`);
  mounted.placed[i] = true;
}

// A module that aborted answers nothing more: a fresh one takes its place,
// with the same files (those whose reads have ended; the others are placed
// as theirs end).
async function restartCodec() {
  codec = (await loadCodec(codecChoice)).codec;
  folder = null;
  lastDecoded = null;
  if (mounted) mountFolder(mounted);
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

// One call reads the picture and its palette once and makes its card's
// thumbnail from the rows it samples, when to-png would convert it and the
// page can hold it; the picture is decoded whole only when it is shown.
// A choice's answers go out in the order they are made; `made` is
// { message, transfer } or a promise of it.
let answers = Promise.resolve();
function answer(made) {
  answers = answers.then(async () => {
    const { message, transfer = [] } = await made;
    postMessage(message, transfer);
  });
}

function openPicture(batch, id, path, progress) {
  const start = performance.now();
  const opened = codec.thumbnail(path, DECODE_LIMIT, THUMB);
  if (!opened.ok || opened.tooLarge) {
    spent.thumbnails += performance.now() - start;
    answer({ message: { type: 'refused', batch, path, progress, ...refusalOf(path, opened) } });
    return;
  }
  const { width, height, found, notes, thumb } = opened;
  // Out of the module's memory, which the next picture's thumbnail reuses.
  const rgba = thumb.rgba.slice();
  spent.thumbnails += performance.now() - start;
  pictures.set(id, { path, width, height });
  // A picture without its end mark is shown as the plug-in's decoder reads
  // it, with `notes`: what info notes about it and why the plug-in would not
  // list it. Others need no description.
  answer({ message: { type: 'picture', batch, id, path, width, height, palette: found, notes,
                      thumb: { width: thumb.width, height: thumb.height, rgba }, progress },
           transfer: [rgba.buffer] });
}

// The picture `id` decoded whole: { indices, palette, colours }, or
// { error } with the reason it is not.
function decoded(id) {
  if (lastDecoded?.id === id) return lastDecoded.decoded;
  const p = pictures.get(id);
  const opened = codec.decode(p.path, DECODE_LIMIT);
  const result = opened.ok && !opened.tooLarge ? opened : { error: refusalOf(p.path, opened).reason };
  lastDecoded = { id, decoded: result };
  return result;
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

function convertPng(batch, path, progress) {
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
    answer({ message: { type: 'converted', batch, path, progress, error: result.error } });
    return;
  }
  answer({ message: { type: 'converted', batch, path, progress, grpName: grp, palName: pal, grp: result.grp,
                      pal: result.pal, colours: result.colours, width: result.width,
                      height: result.height, kept: result.kept },
           transfer: [result.grp.buffer, result.pal.buffer] });
}

let latest = 0;  // the newest choice's batch
// What the current choice has cost so far, in ms, sent with its answer: in
// all, the waiting for reads (the rest of the reading goes on while pictures are
// decoded), the thumbnails (the codec's reading of each picture from the
// module's files, its sampled rows and the copy out), and the descriptions
// (census included) with their number.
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
  pictures.clear();
  lastDecoded = null;
  const opened = performance.now();
  spent = { total: 0, waited: 0, thumbnails: 0, describe: 0, described: 0 };
  // Read and taken in the order of their paths.
  const sorted = [...files].sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  const choice = { batch, files: sorted, bytes: new Array(sorted.length), placed: sorted.map(() => false) };
  mountFolder(choice);
  const settled = readAhead(choice);
  const index = new Map(sorted.map((f, i) => [f.path, i]));
  // Until the files of `paths` that were chosen are in the folder.
  const waitFor = async (paths) => {
    const start = performance.now();
    await Promise.all(paths.filter((p) => index.has(p)).map((p) => settled[index.get(p)]));
    spent.waited += performance.now() - start;
  };
  // A picture is its file and the files its palette may be.
  const pictureFiles = (path) => [path, ...codec.paletteNames(path)];

  const work = [];
  let skipped = 0;
  // Every .grp file is a picture, shown or refused; any other file that the
  // plug-in would list is one too; palettes serve the pictures; .png files
  // are converted; the rest is skipped.
  for (const { path } of sorted) {
    const name = path.toLowerCase();
    if (name.endsWith('.png')) work.push({ path, png: true });
    else if (name.endsWith('.grp')) work.push({ path });
    else if (!codec.endsInPal(path)) {
      await waitFor(pictureFiles(path));
      if (batch !== latest) return;
      if (codec.isSupported(path)) work.push({ path });
      else ++skipped;
    }
  }
  postMessage({ type: 'start', batch, total: work.length });
  let id = 0;
  let since = performance.now();
  for (const [done, item] of work.entries()) {
    const progress = { done: done + 1, total: work.length };
    if (item.png) {
      // Its picture beside it, if any, may be any of the files.
      await waitFor(sorted.map((f) => f.path));
      if (batch !== latest) return;
      await guarded(() => convertPng(batch, item.path, progress),
                    (error) => answer({ message: { type: 'converted', batch, path: item.path, progress, error } }));
    } else {
      await waitFor(pictureFiles(item.path));
      if (batch !== latest) return;
      const pictureId = `${batch}:${id++}`;
      await guarded(() => openPicture(batch, pictureId, item.path, progress),
                    (reason) => answer({ message: { type: 'refused', batch, path: item.path, progress, reason, text: '' } }));
    }
    // Now and then let other requests in (a picture to show, a download),
    // and stop when a newer choice has replaced this one.
    if (performance.now() - since > 50) {
      await new Promise((resolve) => setTimeout(resolve));
      if (batch !== latest) return;
      since = performance.now();
    }
  }
  await answers;
  spent.total = performance.now() - opened;
  postMessage({ type: 'done', batch, skipped, spent });
}

// The picture in RGBA bitmaps of at most TILE_SIDE a side and TILE_AREA
// pixels, each with its place: { x, y, bitmap }.
async function tilesOf(p, { indices, palette }) {
  const lut = new Uint32Array(palette.buffer.slice(palette.byteOffset, palette.byteOffset + 1024));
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
        for (let x = 0; x < w; ++x) rgba[y * w + x] = lut[indices[row + x]];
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
  const picture = await decodedOrReason(id);
  let tiles;
  try {
    if (picture.error) throw new Error(picture.error);
    tiles = await tilesOf(p, picture);
  } catch (error) {
    // Out of memory for the bitmaps, most likely: said in the viewer, which
    // would otherwise wait for them.
    postMessage({ type: 'view', id, tiles: [], refusal: `the viewer could not draw it: ${error?.message ?? error}` });
    return;
  }
  postMessage({ type: 'view', id, tiles, colours: picture.colours }, tiles.map((t) => t.bitmap));
}

// decoded(id), or { error } where the module failed (and was restarted).
async function decodedOrReason(id) {
  let error = null;
  await guarded(() => { error = decoded(id).error ?? null; }, (reason) => { error = reason; });
  return error ? { error } : decoded(id);
}

// to-png writes the PNG made from NAME.GRP as NAME.png beside it.
const pngName = (path) => codec.outputName(path, '.png');

// Writing a PNG holds its filtered rows and their deflated copy beside the
// picture: pictures the viewer would not draw are not written here either.
const tooLargeToWrite = (p) => p.width * p.height > VIEW_LIMIT;

async function png({ id }) {
  const p = pictures.get(id);
  if (!p) return;
  if (tooLargeToWrite(p)) {
    postMessage({ type: 'png', id, error: `${p.path} is too large to write as PNG in this page ` +
                                          `(more than ${VIEW_LIMIT / MIB} million pixels); zedevgrp to-png converts it` });
    return;
  }
  const picture = await decodedOrReason(id);
  if (picture.error) {
    postMessage({ type: 'png', id, error: `${p.path}: ${picture.error}` });
    return;
  }
  const bytes = writeIndexedPng(p.width, p.height, picture.indices, picture.palette);
  postMessage({ type: 'png', id, name: pngName(p.path), bytes }, [bytes.buffer]);
}

async function zip() {
  const entries = {};
  const left = [];
  let done = 0;
  for (const [id, p] of pictures) {
    const picture = tooLargeToWrite(p) ? null : await decodedOrReason(id);
    // The pictures are compressed already; the archive only stores them.
    if (!picture || picture.error) left.push(p.path);
    else entries[pngName(p.path)] = [writeIndexedPng(p.width, p.height, picture.indices, picture.palette), { level: 0 }];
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
