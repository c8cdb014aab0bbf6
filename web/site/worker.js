// The page's worker: the codec (wasm) and everything heavy, off the page's
// thread. The chosen files are mounted under their own names in one folder
// of the module's file system, and the codec's own file operations run on
// those paths: what it finds, decodes and says is what zedevgrp finds,
// decodes and says for the same folder.
//
// Messages in:  open {batch, files: [{path, file}]}, view {id}, png {id}, zip {}
// Messages out: ready, failed, start, progress, picture, refused, converted,
//               done, view, png, zip (see app.js)
import createGrpCodec from './grp_codec.js';
import { zipSync } from './vendor/fflate/browser.js';
import { readPngImage, writeIndexedPng } from './png_image.js';

const THUMB = 160;  // longest side of a thumbnail, in pixels

let codec = null;
let folder = null;
const pictures = new Map();  // id -> { path, width, height, indices, palette }

// Mounts the chosen files (File objects, read only when the codec reads
// them) under one folder, keeping their relative paths, and makes it the
// current folder, so that every path the codec sees and names is the file's
// own.
function mountFolder(batch, files) {
  const fs = codec.FS;
  fs.chdir('/');
  if (folder) {
    fs.unmount(folder);
    fs.rmdir(folder);
  }
  folder = `/chosen-${batch}`;
  fs.mkdir(folder);
  fs.mount(fs.filesystems.WORKERFS, { blobs: files.map((f) => ({ name: f.path, data: f.file })) },
           folder);
  fs.chdir(folder);
  pictures.clear();
}

function thumbnail(width, height, indices, palette) {
  const scale = Math.min(1, THUMB / Math.max(width, height));
  const w = Math.max(1, Math.round(width * scale));
  const h = Math.max(1, Math.round(height * scale));
  const rgba = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; ++y) {
    const sy = Math.min(height - 1, Math.floor(((y + 0.5) * height) / h));
    for (let x = 0; x < w; ++x) {
      const sx = Math.min(width - 1, Math.floor(((x + 0.5) * width) / w));
      const p = 4 * indices[sy * width + sx];
      const o = 4 * (y * w + x);
      rgba[o] = palette[p];
      rgba[o + 1] = palette[p + 1];
      rgba[o + 2] = palette[p + 2];
      rgba[o + 3] = 255;
    }
  }
  return { width: w, height: h, rgba };
}

function coloursUsed(indices) {
  const seen = new Uint8Array(256);
  for (let i = 0; i < indices.length; ++i) seen[indices[i]] = 1;
  return seen.reduce((n, v) => n + v, 0);
}

// One call reads the picture and its palette once: what zedevgrp info says
// about them, and the decoded picture when to-png would convert it.
function openPicture(batch, id, path) {
  const opened = codec.open(path);
  if (!opened.ok) {
    postMessage({ type: 'refused', batch, path, text: opened.text, reason: opened.reason });
    return;
  }
  const { width, height, indices, palette, found } = opened;
  pictures.set(id, { path, width, height, indices, palette });
  const thumb = thumbnail(width, height, indices, palette);
  postMessage({ type: 'picture', batch, id, path, width, height, palette: found,
                colours: coloursUsed(indices), text: opened.text, thumb },
              [thumb.rgba.buffer]);
}

function convertPng(batch, path) {
  const bytes = codec.FS.readFile(path);
  const grp = codec.outputName(path, '.GRP');
  const named = codec.outputPalettePath(grp);
  const pal = named.path;
  const read = named.error ? named : readPngImage(bytes, (w, h) => codec.checkSize(w, h));
  let result = read.error ? { error: read.error } : null;
  if (!result) {
    const { width, height, indexed, palette, pixels } = read.image;
    result = codec.encode(width, height, indexed, palette, pixels);
    result.width = width;
    result.height = height;
  }
  if (result.error) {
    postMessage({ type: 'converted', batch, path, error: result.error });
    return;
  }
  postMessage({ type: 'converted', batch, path, grpName: grp, palName: pal, grp: result.grp,
                pal: result.pal, colours: result.colours, width: result.width,
                height: result.height }, [result.grp.buffer, result.pal.buffer]);
}

let latest = 0;  // the newest choice's batch

async function open({ batch, files }) {
  latest = batch;
  mountFolder(batch, files);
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
    if (item.png) convertPng(batch, item.path);
    else openPicture(batch, `${batch}:${id++}`, item.path);
    postMessage({ type: 'progress', batch, done: done + 1, total: work.length });
    // Now and then let other requests in (a picture to show, a download),
    // and stop when a newer choice has replaced this one.
    if (performance.now() - since > 50) {
      await new Promise((resolve) => setTimeout(resolve));
      if (batch !== latest) return;
      since = performance.now();
    }
  }
  postMessage({ type: 'done', batch, skipped });
}

async function view({ id }) {
  const p = pictures.get(id);
  if (!p) return;
  const lut = new Uint32Array(p.palette.buffer.slice(p.palette.byteOffset, p.palette.byteOffset + 1024));
  const rgba = new Uint32Array(p.width * p.height);
  for (let i = 0; i < rgba.length; ++i) rgba[i] = lut[p.indices[i]];
  const image = new ImageData(new Uint8ClampedArray(rgba.buffer), p.width, p.height);
  const bitmap = await createImageBitmap(image);
  postMessage({ type: 'view', id, bitmap }, [bitmap]);
}

// to-png writes the PNG made from NAME.GRP as NAME.png beside it.
const pngName = (path) => codec.outputName(path, '.png');

function png({ id }) {
  const p = pictures.get(id);
  if (!p) return;
  const bytes = writeIndexedPng(p.width, p.height, p.indices, p.palette);
  postMessage({ type: 'png', id, name: pngName(p.path), bytes }, [bytes.buffer]);
}

function zip() {
  const entries = {};
  let done = 0;
  for (const p of pictures.values()) {
    // The pictures are compressed already; the archive only stores them.
    entries[pngName(p.path)] = [writeIndexedPng(p.width, p.height, p.indices, p.palette), { level: 0 }];
    postMessage({ type: 'progress', batch: null, done: ++done, total: pictures.size });
  }
  const bytes = zipSync(entries);
  postMessage({ type: 'zip', bytes }, [bytes.buffer]);
}

const handlers = { open, view, png, zip };
const queue = [];

onmessage = (event) => {
  queue.push(event.data);
};

createGrpCodec().then(
  async (module) => {
    codec = module;
    postMessage({ type: 'ready' });
    onmessage = (event) => handlers[event.data.type]?.(event.data);
    for (const message of queue.splice(0)) await handlers[message.type]?.(message);
  },
  (error) => postMessage({ type: 'failed', message: String(error) }),
);
