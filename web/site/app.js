// The page: choosing files, the gallery, the viewer and the downloads. All
// reading, decoding and converting is the worker's (worker.js); this thread
// only shows what it answers, so the page stays responsive however large
// the picture or the folder.
//
// For tests and scripts, <body> carries data-batch (the latest choice) and
// data-state ("busy" or "done" for that choice) and data-spent (what the
// worker spent on it, as JSON), and the viewer's #view
// data-shown (the id of the picture drawn in it, as tiles of canvases) or
// data-refused (the id of a picture too large to draw), and data-codec
// ("simd" or "plain": the build of the codec the worker runs).

const $ = (id) => document.getElementById(id);
// The page's query (?codec=plain) is the worker's: codec_module.js.
const worker = new Worker(`worker.js${location.search}`, { type: 'module' });

const state = {
  batch: 0,
  ready: false,
  waiting: null,     // a choice made before the worker was ready
  pictures: [],      // { id, path, width, height, palette, notes, colours (once shown), button }
  refused: 0,
  converted: 0,
  notConverted: 0,
  folder: '',        // the folder every chosen path lies in ("tree/"), or ''
  focusIndex: 0,     // the gallery's one card in the Tab order
  skipped: 0,
  current: -1,       // index in pictures of the picture in the viewer
  zoom: 'fit',
};

function setStatus(text, done, total) {
  $('status-text').textContent = text;
  const bar = $('progress');
  bar.hidden = total === undefined;
  if (total !== undefined) {
    bar.max = Math.max(total, 1);
    bar.value = done;
  }
}

function save(name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name.split('/').pop();
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// ---------------------------------------------------------------- choosing

// The leading folder that every path shares, with its slash: the chosen
// folder's own name, which the cards leave out.
function sharedFolder(paths) {
  if (!paths.length) return '';
  let shared = paths[0].slice(0, paths[0].lastIndexOf('/') + 1);
  for (const path of paths)
    while (shared && !path.startsWith(shared)) shared = shared.slice(0, shared.lastIndexOf('/', shared.length - 2) + 1);
  return shared;
}

function choose(files) {
  const seen = new Set();
  const unique = files.filter(({ path }) => !seen.has(path) && seen.add(path));
  state.folder = sharedFolder(unique.map((f) => f.path));
  state.batch += 1;
  document.body.dataset.batch = String(state.batch);
  document.body.dataset.state = 'busy';
  const message = { type: 'open', batch: state.batch, files: unique };
  if (state.ready) worker.postMessage(message);
  else state.waiting = message;
  setStatus(`Reading ${unique.length} files…`, 0, unique.length);
}

for (const id of ['files', 'folder']) {
  $(id).addEventListener('change', (event) => {
    const input = event.target;
    choose([...input.files].map((file) => ({ path: file.webkitRelativePath || file.name, file })));
    input.value = '';
  });
}

async function filesOfEntries(entries) {
  const out = [];
  const walk = async (entry) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      out.push({ path: entry.fullPath.replace(/^\/+/, ''), file });
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const some = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (some.length === 0) break;
        for (const child of some) await walk(child);
      }
    }
  };
  for (const entry of entries) await walk(entry);
  return out;
}

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (!event.relatedTarget) document.body.classList.remove('dragging');
});
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const data = event.dataTransfer;
  // The entries must be taken before the first await, while the drop lasts.
  const entries = [...data.items].map((item) => item.webkitGetAsEntry?.()).filter(Boolean);
  const plain = [...data.files].map((file) => ({ path: file.name, file }));
  choose(entries.length ? await filesOfEntries(entries) : plain);
});

// ---------------------------------------------------------------- answers

function clearResults() {
  state.pictures = [];
  state.refused = 0;
  state.converted = 0;
  state.notConverted = 0;
  state.skipped = 0;
  state.focusIndex = 0;
  for (const id of ['gallery', 'refused', 'converted']) $(id).replaceChildren();
  for (const id of ['gallery-section', 'refused-section', 'converted-section']) $(id).hidden = true;
  $('download-all').disabled = true;
}

function addPicture(m) {
  const index = state.pictures.length;
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'thumb';
  button.dataset.id = m.id;
  button.dataset.path = m.path;
  const frame = document.createElement('span');
  frame.className = 'frame';
  const canvas = document.createElement('canvas');
  canvas.width = m.thumb.width;
  canvas.height = m.thumb.height;
  const { width, height, rgba } = m.thumb;
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer), width, height), 0, 0);
  const grow = Math.max(1, Math.floor(160 / Math.max(canvas.width, canvas.height)));
  canvas.style.width = `${canvas.width * grow}px`;
  frame.append(canvas);
  const name = document.createElement('span');
  name.className = 'name';
  name.append(...breakable(m.path.slice(state.folder.length)));
  const size = document.createElement('span');
  size.className = 'size';
  size.textContent = `${m.width} x ${m.height}`;
  button.append(frame, name, size);
  if (m.notes.length) {
    const note = document.createElement('span');
    note.className = 'note';
    note.textContent = 'no end mark';
    note.title = m.notes.join('\n');
    button.append(note);
  }
  button.setAttribute('aria-label', `${m.path}, ${m.width} by ${m.height} pixels` +
                      (m.notes.length ? ', no end mark' : ''));
  button.tabIndex = index === 0 ? 0 : -1;
  button.addEventListener('click', () => openViewer(index));
  button.addEventListener('focus', () => rove(index));
  const item = document.createElement('li');
  item.append(button);
  $('gallery').append(item);
  $('gallery-section').hidden = false;
  $('download-all').disabled = false;
  state.pictures.push({ ...m, thumb: undefined, button });
}

// A file name as text with line-break chances after each "/", "_" and "-"
// and before each ".", so that a long name wraps between its parts and not
// inside them.
function breakable(text) {
  const out = [];
  for (const part of text.split(/(?<=[/_-])|(?=\.)/)) {
    if (out.length) out.push(document.createElement('wbr'));
    out.push(document.createTextNode(part));
  }
  return out;
}

// The gallery keeps one card in the Tab order: the one last focused.
function rove(index) {
  const old = state.pictures[state.focusIndex]?.button;
  if (old && state.focusIndex !== index) old.tabIndex = -1;
  state.focusIndex = index;
  state.pictures[index].button.tabIndex = 0;
}

function addRefused(m) {
  const item = document.createElement('li');
  item.dataset.path = m.path;
  const name = document.createElement('strong');
  name.textContent = m.path;
  const reason = document.createElement('span');
  reason.className = 'reason';
  reason.textContent = m.reason;
  const details = document.createElement('details');
  const heading = document.createElement('summary');
  heading.textContent = 'What zedevgrp info says';
  const text = document.createElement('pre');
  text.textContent = m.text;
  details.append(heading, text);
  item.append(name, ': ', reason, details);
  $('refused').append(item);
  $('refused-section').hidden = false;
  state.refused += 1;
}

function addConverted(m) {
  const item = document.createElement('li');
  item.dataset.path = m.path;
  const name = document.createElement('strong');
  name.textContent = m.path;
  item.append(name);
  if (m.error) {
    const reason = document.createElement('span');
    reason.className = 'reason error';
    reason.textContent = m.error;
    item.append(': ', reason);
    state.notConverted += 1;
  } else {
    item.append(` (${m.width} x ${m.height}, ${m.colours} colours${m.kept ? `, onto the palette of ${m.kept}` : ''}) → `);
    const links = [[m.grpName, m.grp], [m.palName, m.pal]].map(([file, bytes]) => {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
      link.download = file.split('/').pop();
      link.textContent = file;
      link.dataset.kind = file === m.grpName ? 'grp' : 'pal';
      return link;
    });
    item.append(links[0], ' + ', links[1]);
    state.converted += 1;
  }
  $('converted').append(item);
  $('converted-section').hidden = false;
}

function summary() {
  const skipped = state.skipped;
  const parts = [];
  const n = state.pictures.length;
  parts.push(`${n} picture${n === 1 ? '' : 's'}`);
  if (state.refused) parts.push(`${state.refused} not shown`);
  if (state.converted) parts.push(`${state.converted} converted from PNG`);
  if (state.notConverted) parts.push(`${state.notConverted} PNG file${state.notConverted === 1 ? '' : 's'} not converted`);
  if (skipped) parts.push(`${skipped} other file${skipped === 1 ? '' : 's'} skipped`);
  return parts.join(', ') + '.';
}

const handlers = {
  ready(m) {
    state.ready = true;
    document.body.dataset.codec = m.codec;
    setStatus('Choose GRP pictures with their PAL files, or a whole folder.');
    if (state.waiting) worker.postMessage(state.waiting);
    state.waiting = null;
  },
  failed(m) {
    setStatus(`The decoder could not start: ${m.message}`);
  },
  start(m) {
    if (m.batch !== state.batch) return;
    clearResults();
    setStatus(`Reading 0 of ${m.total}…`, 0, m.total);
  },
  progress(m) {
    if (m.batch === null) setStatus(`Packing ${m.done} of ${m.total}…`, m.done, m.total);
    else if (m.batch === state.batch) setStatus(`Reading ${m.done} of ${m.total}…`, m.done, m.total);
  },
  picture(m) {
    if (m.batch !== state.batch) return;
    addPicture(m);
    handlers.progress({ batch: m.batch, ...m.progress });
  },
  refused(m) {
    if (m.batch !== state.batch) return;
    addRefused(m);
    handlers.progress({ batch: m.batch, ...m.progress });
  },
  converted(m) {
    if (m.batch !== state.batch) return;
    addConverted(m);
    handlers.progress({ batch: m.batch, ...m.progress });
  },
  done(m) {
    if (m.batch !== state.batch) return;
    state.skipped = m.skipped;
    setStatus(summary());
    document.body.dataset.spent = JSON.stringify(m.spent);
    document.body.dataset.state = 'done';
  },
  view(m) {
    const picture = state.pictures[state.current];
    if (!picture || picture.id !== m.id || !$('viewer').open) {
      for (const tile of m.tiles) tile.bitmap.close();
      return;
    }
    if (m.colours !== undefined) {
      picture.colours = m.colours;
      showFacts(picture);
    }
    const view = $('view');
    if (m.refusal) {
      $('view-message').textContent = m.refusal;
      $('view-message').hidden = false;
      view.hidden = true;
      view.dataset.refused = m.id;
      return;
    }
    // Each bitmap is handed to its canvas as it is, not copied: a large
    // picture costs this thread nothing to show. The tiles are placed in
    // shares of the picture, so that they follow its size at every zoom.
    view.replaceChildren(...m.tiles.map(({ x, y, bitmap }) => {
      const canvas = document.createElement('canvas');
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      canvas.dataset.x = x;
      canvas.dataset.y = y;
      Object.assign(canvas.style, {
        left: `${(100 * x) / picture.width}%`, top: `${(100 * y) / picture.height}%`,
        width: `${(100 * bitmap.width) / picture.width}%`, height: `${(100 * bitmap.height) / picture.height}%`,
      });
      canvas.getContext('bitmaprenderer').transferFromImageBitmap(bitmap);
      return canvas;
    }));
    view.dataset.shown = m.id;
    applyZoom();
  },
  png(m) {
    if (m.error) setStatus(m.error);
    else save(m.name, m.bytes, 'image/png');
  },
  zip(m) {
    save('grp-pictures.zip', m.bytes, 'application/zip');
    const left = m.left.length ? ` Left out of the archive, too large to write as PNG here: ${m.left.join(', ')}.` : '';
    setStatus(summary() + left);
  },
};

worker.onmessage = (event) => handlers[event.data.type]?.(event.data);
worker.onerror = (event) => setStatus(`The decoder stopped: ${event.message ?? 'unknown error'}`);

$('download-all').addEventListener('click', () => {
  setStatus('Packing…', 0, state.pictures.length);
  worker.postMessage({ type: 'zip' });
});

// ---------------------------------------------------------------- gallery keys

// The card in the row above or below `at` (by -1 or 1) that lies nearest
// its column, as the grid is laid out now; `at` itself at the first or last
// row.
function cardInNextRow(buttons, at, by) {
  const from = buttons[at].getBoundingClientRect();
  let best = at;
  let bestRow = Infinity;
  let bestColumn = Infinity;
  buttons.forEach((b, i) => {
    const r = b.getBoundingClientRect();
    const row = (r.top - from.top) * by;
    const column = Math.abs(r.left - from.left);
    if (row < 1) return;
    if (row < bestRow - 1 || (Math.abs(row - bestRow) < 1 && column < bestColumn)) {
      best = i;
      bestRow = row;
      bestColumn = column;
    }
  });
  return best;
}

$('gallery').addEventListener('keydown', (event) => {
  const buttons = state.pictures.map((p) => p.button);
  const at = buttons.indexOf(document.activeElement);
  if (at < 0) return;
  const moves = { ArrowLeft: () => at - 1, ArrowRight: () => at + 1,
                  ArrowUp: () => cardInNextRow(buttons, at, -1), ArrowDown: () => cardInNextRow(buttons, at, 1),
                  Home: () => 0, End: () => buttons.length - 1 };
  if (!(event.key in moves)) return;
  event.preventDefault();
  buttons[Math.min(buttons.length - 1, Math.max(0, moves[event.key]()))].focus();
});

// ---------------------------------------------------------------- viewer

function applyZoom() {
  const picture = state.pictures[state.current];
  if (!picture) return;
  let scale = state.zoom;
  if (scale === 'fit') {
    const stage = $('stage');
    // clientWidth and clientHeight round, up as often as down.
    const box = stage.getBoundingClientRect();
    const width = Math.min(stage.clientWidth, Math.floor(box.width));
    const height = Math.min(stage.clientHeight, Math.floor(box.height));
    const fit = Math.min(width / picture.width, height / picture.height);
    // Pixel-exact whenever the picture fits at 1x or more.
    scale = fit >= 1 ? Math.floor(fit) : fit;
  }
  // However thin the picture, neither side shrinks below a pixel.
  const view = $('view');
  view.style.width = `${Math.max(1, picture.width * scale)}px`;
  view.style.height = `${Math.max(1, picture.height * scale)}px`;
  for (const button of document.querySelectorAll('[data-zoom]'))
    button.setAttribute('aria-pressed', String(button.dataset.zoom === String(state.zoom)));
}

// Sets the zoom and moves the focus to its button, so that the pressed
// button and the focused one are the same.
function zoomTo(zoom) {
  state.zoom = zoom;
  applyZoom();
  document.querySelector(`[data-zoom="${zoom}"]`).focus();
}

// The picture's size and palette, and how many colours it uses once it has
// been decoded for the viewer.
function showFacts(picture) {
  const { colours } = picture;
  $('viewer-facts').textContent = `${picture.width} x ${picture.height} pixels · palette ${picture.palette}` +
    (colours === undefined ? '' : ` · ${colours} colour${colours === 1 ? '' : 's'} used`);
}

function openViewer(index) {
  const picture = state.pictures[index];
  if (!picture) return;
  state.current = index;
  $('viewer-name').textContent = picture.path;
  showFacts(picture);
  $('viewer-notes').textContent = picture.notes.join('\n');
  $('viewer-notes').hidden = !picture.notes.length;
  const view = $('view');
  delete view.dataset.shown;
  delete view.dataset.refused;
  view.replaceChildren();
  view.hidden = false;
  $('view-message').hidden = true;
  if (!$('viewer').open) {
    $('viewer').showModal();
    document.querySelector(`[data-zoom="${state.zoom}"]`).focus();
  }
  applyZoom();
  worker.postMessage({ type: 'view', id: picture.id });
}

function step(by) {
  const n = state.pictures.length;
  if (n) openViewer((state.current + by + n) % n);
}

for (const button of document.querySelectorAll('[data-zoom]')) {
  button.addEventListener('click', () => zoomTo(button.dataset.zoom === 'fit' ? 'fit' : Number(button.dataset.zoom)));
}
$('viewer-prev').addEventListener('click', () => step(-1));
$('viewer-next').addEventListener('click', () => step(1));
$('viewer-close').addEventListener('click', () => $('viewer').close());
$('viewer-png').addEventListener('click', () => {
  const picture = state.pictures[state.current];
  if (picture) worker.postMessage({ type: 'png', id: picture.id });
});
$('viewer').addEventListener('close', () => {
  state.pictures[state.current]?.button.focus();
});
$('viewer').addEventListener('keydown', (event) => {
  const keys = { ArrowLeft: () => step(-1), ArrowRight: () => step(1), f: 'fit', 0: 'fit',
                 1: 1, 2: 2, 3: 3, 4: 4 };
  const action = keys[event.key];
  if (action === undefined) return;
  event.preventDefault();
  if (typeof action === 'function') action();
  else zoomTo(action);
});
window.addEventListener('resize', () => {
  if ($('viewer').open && state.zoom === 'fit') applyZoom();
});
