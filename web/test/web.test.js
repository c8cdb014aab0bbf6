// The browser page in headless Chromium, against zedevgrp: the same pictures
// chosen through the page's file input must give zedevgrp's pixels, palette,
// words and bytes.
//
// Environment: WEB_ROOT (the built page, default build/web), ZEDEVGRP (the
// native zedevgrp), WEB_TEST_DIR (scratch folder, default build/web-test),
// WEB_BROWSERS (default chromium,firefox), CHROMIUM (default /usr/bin/chromium),
// FIREFOX (default /usr/bin/firefox-esr).
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, truncateSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { decode } from 'fast-png';
import { unzipSync } from 'fflate';
import { choose as chooseFiles, launch, openPage, serve } from './browser.js';
import { BIG, makeFixtures } from './fixtures.js';

const repo = resolve(fileURLToPath(import.meta.url), '../../..');
const site = process.env.WEB_ROOT ?? join(repo, 'build/web');
const tool = process.env.ZEDEVGRP ?? join(repo, 'build/native/tools/zedevgrp/zedevgrp');
const scratch = process.env.WEB_TEST_DIR ?? join(repo, 'build/web-test');

// Chromium reads downloads through its DevTools protocol; Firefox gives no
// such access, so there the page's download links are caught as they are
// clicked and their blobs read back.
const browsers = (process.env.WEB_BROWSERS ?? 'chromium,firefox').split(',');

let server, fx, work;
let kind, browser, page, cdp;

// Each test's own limit: a page that never answers fails its test instead of
// holding up the run.
const limit = { timeout: 60_000 };

before(() => {
  mkdirSync(scratch, { recursive: true });
  work = mkdtempSync(join(scratch, 'run-'));
  fx = makeFixtures(tool, join(repo, 'samples'), work);
});

after(() => {
  server?.stop();
  if (work && !process.env.WEB_TEST_KEEP) rmSync(work, { recursive: true, force: true });
});

// Set up in the page before it loads: the viewer's canvas holds a bitmap,
// not a 2D context, so its pixels are read from a copy; and downloads can
// be caught.
function testHooks() {
  window.copyOfView = () => {
    const tiles = [...document.querySelectorAll('#view canvas')];
    const copy = document.createElement('canvas');
    copy.width = Math.max(...tiles.map((t) => Number(t.dataset.x) + t.width));
    copy.height = Math.max(...tiles.map((t) => Number(t.dataset.y) + t.height));
    const ctx = copy.getContext('2d');
    for (const t of tiles) ctx.drawImage(t, Number(t.dataset.x), Number(t.dataset.y));
    return ctx;
  };
  // One pixel of the view, read from the tile that holds it.
  window.pixelAt = (x, y) => {
    const tile = [...document.querySelectorAll('#view canvas')].find((t) =>
      x >= Number(t.dataset.x) && x < Number(t.dataset.x) + t.width &&
      y >= Number(t.dataset.y) && y < Number(t.dataset.y) + t.height);
    const one = document.createElement('canvas');
    one.width = one.height = 1;
    const ctx = one.getContext('2d');
    ctx.drawImage(tile, x - Number(tile.dataset.x), y - Number(tile.dataset.y), 1, 1, 0, 0, 1, 1);
    return [...ctx.getImageData(0, 0, 1, 1).data];
  };
  window.caught = null;
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    if (window.caught && this.download) window.caught.push({ name: this.download, href: this.href });
    else click.call(this);
  };
}

async function startBrowser(name) {
  kind = name;
  server ??= await serve(site);
  browser = await launch(kind, join(work, `profile-${kind}`));
  cdp = kind === 'chromium' ? await browser.target().createCDPSession() : null;
  const problems = [];
  page = await openPage(browser, server.url, { width: 1000, height: 760 }, (p) => {
    p.on('pageerror', (e) => problems.push(e.message));
    p.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
    return p.evaluateOnNewDocument(testHooks);
  });
  page.problems = problems;
}

const choose = (paths) => chooseFiles(page, paths);

const listed = (selector) =>
  page.$$eval(selector, (items) => items.map((i) => i.dataset.path));

// Runs `action`, which makes the page download one file, and returns its
// name and bytes.
async function download(action) {
  if (!cdp) {
    await page.evaluate(() => { window.caught = []; });
    await action();
    await page.waitForFunction(() => window.caught.length > 0, { timeout: 20_000 });
    const { name, text } = await page.evaluate(async () => {
      const { name, href } = window.caught[0];
      window.caught = null;
      const bytes = new Uint8Array(await (await fetch(href)).arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { name, text: btoa(text) };
    });
    return { name, bytes: Buffer.from(text, 'base64') };
  }
  const dir = mkdtempSync(join(work, 'download-'));
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: dir,
                                                  eventsEnabled: true });
  let name;
  const done = new Promise((resolveDone, reject) => {
    const begin = (e) => { name = e.suggestedFilename; };
    const progress = (e) => {
      if (e.state === 'completed') resolveDone(e.guid);
      if (e.state === 'canceled') reject(new Error('download canceled'));
      if (e.state !== 'inProgress') {
        cdp.off('Browser.downloadWillBegin', begin);
        cdp.off('Browser.downloadProgress', progress);
      }
    };
    cdp.on('Browser.downloadWillBegin', begin);
    cdp.on('Browser.downloadProgress', progress);
  });
  await action();
  const guid = await Promise.race([done, new Promise((_, reject) =>
    setTimeout(() => reject(new Error('no download within 20 s')), 20_000))]);
  return { name, bytes: readFileSync(join(dir, guid)) };
}

async function openInViewer(path) {
  await page.evaluate((p) => {
    document.getElementById('viewer').close();
    [...document.querySelectorAll('.thumb')].find((b) => b.dataset.path === p).click();
  }, path);
  const id = await page.$eval('#viewer-name', () =>
    [...document.querySelectorAll('.thumb')].find((b) => b.dataset.path ===
      document.getElementById('viewer-name').textContent).dataset.id);
  await page.waitForFunction((i) => [document.getElementById('view').dataset.shown,
                                      document.getElementById('view').dataset.refused].includes(i),
                             { timeout: 60_000 }, id);
}

// The peak resident memory of Chromium's renderer processes among `pids`
// (VmHWM), in bytes.
function peakMemory(pids) {
  let peak = 0;
  for (const pid of pids) {
    try {
      const kb = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'));
      if (kb) peak = Math.max(peak, Number(kb[1]) * 1024);
    } catch {
      // the process has ended
    }
  }
  return peak;
}

// Chromium's renderer processes now.
function renderers() {
  return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('--type=renderer');
    } catch {
      return false;
    }
  });
}

// The viewer canvas's RGBA bytes.
async function viewPixels() {
  const text = await page.evaluate(() => {
    const c = copyOfView();
    const data = c.getImageData(0, 0, c.canvas.width, c.canvas.height).data;
    let s = '';
    for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(s);
  });
  return Buffer.from(text, 'base64');
}

function rgbaOf(png) {
  const out = Buffer.alloc(png.width * png.height * 4);
  for (let i = 0; i < png.width * png.height; ++i) {
    const c = png.palette[png.data[i]];
    out[4 * i] = c[0];
    out[4 * i + 1] = c[1];
    out[4 * i + 2] = c[2];
    out[4 * i + 3] = 255;
  }
  return out;
}

// Each gallery card's thumbnail as RGBA bytes, by the card's path.
async function cardPixels() {
  const cards = await page.evaluate(() => [...document.querySelectorAll('.thumb')].map((card) => {
    // The card's canvas holds a bitmap, not a 2D context: read from a copy.
    const canvas = card.querySelector('canvas');
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const ctx = copy.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
    let s = '';
    for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { path: card.dataset.path, width: canvas.width, height: canvas.height, rgba: btoa(s) };
  }));
  return new Map(cards.map((c) => [c.path, { ...c, rgba: Buffer.from(c.rgba, 'base64') }]));
}

// Every card of `pictures` (those zedevgrp accepts) shows zedevgrp
// thumbnail's pixels at the gallery's size.
async function assertThumbnails(pictures) {
  const cards = await cardPixels();
  const shown = pictures.filter((q) => q.ok && cards.has(q.path));
  assert.ok(cards.size > 0, 'no cards');
  assert.equal(shown.length, cards.size, 'a card for a picture zedevgrp does not take');
  for (const p of shown) {
    const card = cards.get(p.path);
    assert.deepEqual([card.width, card.height], [p.thumb.width, p.thumb.height], `${p.path}: thumbnail size`);
    assert.ok(card.rgba.equals(rgbaOf(p.thumb)), `${p.path}: thumbnail pixels`);
  }
}

// An indexed PNG from the page against zedevgrp to-png's: the same size, the
// same indices and the same 256-entry palette.
function assertSamePng(bytes, expected, what) {
  const got = decode(bytes);
  assert.equal(got.palette?.length, 256, `${what}: palette entries`);
  assert.deepEqual([got.width, got.height, got.depth, got.channels],
                   [expected.width, expected.height, 8, 1], `${what}: size and type`);
  assert.deepEqual(got.palette.map((c) => c.slice(0, 3)), expected.palette.map((c) => c.slice(0, 3)),
                   `${what}: palette`);
  assert.ok(Buffer.from(got.data).equals(Buffer.from(expected.data)), `${what}: indices`);
}

const files = (dir) => readdirSync(dir).map((n) => join(dir, n));

for (const name of browsers) describe(name, () => {
  before(() => startBrowser(name));
  after(() => browser?.close());
  // A test that failed with the viewer open must not leave it over the page.
  beforeEach(() => page.evaluate(() => document.getElementById('viewer').close()));

  test('the page lists what zedevgrp accepts and shows every picture with zedevgrp\'s pixels', limit, async () => {
    await page.evaluate(() => {
      window.statuses = [];
      new MutationObserver(() => window.statuses.push(document.getElementById('status-text').textContent))
        .observe(document.getElementById('status'), { subtree: true, childList: true, characterData: true });
    });
    await choose(files(fx.pics));
    const accepted = fx.pictures.filter((p) => p.ok).map((p) => p.path);
    assert.deepEqual(await listed('.thumb'), accepted);
    // The progress of the folder, one step a file the page reads.
    const steps = fx.pictures.length;
    const statuses = await page.evaluate(() => window.statuses);
    for (let k = 1; k <= steps; ++k) assert.ok(statuses.includes(`Reading ${k} of ${steps}…`), `step ${k} of ${steps}`);
    // The second palette form, a picture not named .GRP, and the samples.
    for (const name of ['SECOND.GRP', 'TITLE.DAT', 'SCENE.GRP', 'TILES.GRP', 'RAMP.GRP', 'THIN.GRP'])
      assert.ok(accepted.includes(name), `${name} accepted by zedevgrp`);
    for (const p of fx.pictures.filter((q) => q.ok)) {
      await openInViewer(p.path);
      assert.ok((await viewPixels()).equals(rgbaOf(p.png)), `${p.path}: pixels in the viewer`);
      const facts = await page.$eval('#viewer-facts', (e) => e.textContent);
      const found = /palette: {2}(\S+)/.exec(p.info)[1];
      assert.match(facts, new RegExp(`^${p.png.width} x ${p.png.height} pixels · palette ${found} · \\d+ colours? used$`));
    }
    await openInViewer('SECOND.GRP');
    assert.match(await page.$eval('#viewer-facts', (e) => e.textContent), /palette SECONDA\.PAL/);
    assert.deepEqual(page.problems, []);
  });

  test('every card\'s thumbnail is zedevgrp thumbnail\'s', limit, async () => {
    await choose(files(fx.pics));
    await assertThumbnails(fx.pictures);
  });

  // Every engine these tests drive runs WebAssembly SIMD, so the page takes
  // the SIMD build; the plain build, which engines without SIMD get, must
  // show the same pixels.
  test('the page runs the SIMD build, and the plain one (?codec=plain) shows the same pixels', limit, async () => {
    assert.equal(await page.evaluate(() => document.body.dataset.codec), 'simd');
    const simdPage = page;
    page = await openPage(browser, `${server.url}?codec=plain`, { width: 1000, height: 760 },
                          (p) => p.evaluateOnNewDocument(testHooks));
    try {
      assert.equal(await page.evaluate(() => document.body.dataset.codec), 'plain');
      await choose(files(fx.pics));
      for (const p of fx.pictures.filter((q) => q.ok)) {
        await openInViewer(p.path);
        assert.ok((await viewPixels()).equals(rgbaOf(p.png)), `${p.path}: pixels in the plain build's viewer`);
      }
    } finally {
      await page.close();
      page = simdPage;
    }
  });

  test('refused files and a missing palette are listed in zedevgrp info\'s words', limit, async () => {
    const refused = fx.pictures.filter((p) => !p.ok);
    assert.deepEqual(await listed('#refused li'), refused.map((p) => p.path));
    const shown = await page.$$eval('#refused li', (items) =>
      items.map((i) => ({ reason: i.querySelector('.reason').textContent, text: i.querySelector('pre').textContent })));
    refused.forEach((p, i) => {
      assert.equal(shown[i].text, p.info, `${p.path}: the info text`);
      const line = p.info.split('\n').find((l) => l.startsWith('  refused:'));
      assert.equal(`  refused:  ${shown[i].reason}`, line, `${p.path}: the reason`);
    });
    const reason = (path) => shown[refused.findIndex((p) => p.path === path)].reason;
    assert.equal(reason('LONELY.GRP'), 'no palette found (tried LONELY.PAL, LONELYA.PAL)');
    assert.match(reason('BROKEN.GRP'), /^not a GRP picture|row/);
    assert.equal(reason('small.grp'), 'no palette found (tried small.PAL, smallA.PAL)');
    assert.match(await page.$eval('#status-text', (e) => e.textContent), /1 other file skipped/);
  });

  // Firefox's driver chooses files only, never a folder.
  if (name === 'chromium') test('a chosen folder keeps its sub-folders: a palette serves the pictures beside it', limit, async () => {
    const input = await page.$('#folder');
    const before = Number(await page.evaluate(() => document.body.dataset.batch));
    await input.uploadFile(fx.tree);
    try {
      await page.waitForFunction((n) => document.body.dataset.batch === String(n) &&
                                        document.body.dataset.state === 'done', { timeout: 30_000 }, before + 1);
      const want = fx.treePictures;
      assert.deepEqual(await listed('.thumb'), want.filter((p) => p.ok).map((p) => p.path));
      // The cards leave out the chosen folder's name, which every path shares.
      assert.deepEqual(await page.$$eval('.thumb .name', (names) => names.map((n) => n.textContent)),
                       want.filter((p) => p.ok).map((p) => p.path.replace(/^tree\//, '')));
      assert.deepEqual(await listed('#refused li'), want.filter((p) => !p.ok).map((p) => p.path));
      assert.equal(await page.$eval('#refused pre', (e) => e.textContent), want.find((p) => !p.ok).info);
      for (const p of want.filter((q) => q.ok)) {
        await openInViewer(p.path);
        assert.ok((await viewPixels()).equals(rgbaOf(p.png)), `${p.path}: pixels in the viewer`);
      }
      assert.deepEqual(want.map((p) => p.ok), [true, true, false]);
    } finally {
      // The tests after this one work on the first choice again.
      await page.evaluate(() => document.getElementById('viewer').close());
      await choose(files(fx.pics));
    }
  });

  test('dropped files are taken as chosen ones', limit, async () => {
    const names = ['SCENE.GRP', 'SCENE.PAL', 'LONELY.GRP'];
    const contents = names.map((n) => readFileSync(join(fx.pics, n)).toString('base64'));
    const before = Number(await page.evaluate(() => document.body.dataset.batch));
    try {
      await page.evaluate((names, contents) => {
        const data = new DataTransfer();
        names.forEach((name, i) => data.items.add(new File([Uint8Array.from(atob(contents[i]), (c) => c.charCodeAt(0))], name)));
        document.body.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      }, names, contents);
      await page.waitForFunction((n) => document.body.dataset.batch === String(n) &&
                                        document.body.dataset.state === 'done', { timeout: 30_000 }, before + 1);
      assert.deepEqual(await listed('.thumb'), ['SCENE.GRP']);
      assert.deepEqual(await listed('#refused li'), ['LONELY.GRP']);
      assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), false);
    } finally {
      await choose(files(fx.pics));
    }
  });

  // The plug-in reads a palette's first 256 bytes and nothing more, and so
  // does the page: a sparse palette of 1 TiB behind a good start serves.
  test('a picture whose palette is a sparse 1 TiB file is shown as the plug-in shows it', limit, async () => {
    const dir = join(work, `sparse-${kind}`);
    mkdirSync(dir, { recursive: true });
    copyFileSync(join(repo, 'samples/SCENE.GRP'), join(dir, 'S.GRP'));
    copyFileSync(join(repo, 'samples/SCENE.PAL'), join(dir, 'S.PAL'));
    truncateSync(join(dir, 'S.PAL'), 2 ** 40);
    try {
      await choose(files(dir));
      assert.deepEqual(await listed('#refused li'), []);
      assert.deepEqual(await listed('.thumb'), ['S.GRP']);
      await openInViewer('S.GRP');
      const scene = fx.pictures.find((p) => p.path === 'SCENE.GRP');
      assert.ok((await viewPixels()).equals(rgbaOf(scene.png)), 'pixels in the viewer');
    } finally {
      await choose(files(fx.pics));
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('Download PNG gives zedevgrp to-png\'s indices and palette', limit, async () => {
    for (const p of fx.pictures.filter((q) => q.ok)) {
      await openInViewer(p.path);
      const file = await download(() => page.click('#viewer-png'));
      assert.equal(file.name, p.path.replace(/\.[^.]*$/, '.png'));
      assertSamePng(file.bytes, p.png, p.path);
    }
    await page.evaluate(() => document.getElementById('viewer').close());
  });

  test('Download all gives one archive with every picture as zedevgrp makes it', limit, async () => {
    const file = await download(() => page.click('#download-all'));
    assert.equal(file.name, 'grp-pictures.zip');
    const entries = unzipSync(new Uint8Array(file.bytes));
    const accepted = fx.pictures.filter((p) => p.ok);
    assert.deepEqual(Object.keys(entries).sort(),
                     accepted.map((p) => p.path.replace(/\.[^.]*$/, '.png')).sort());
    for (const p of accepted) assertSamePng(entries[p.path.replace(/\.[^.]*$/, '.png')], p.png, p.path);
  });

  test('keyboard: arrows move through the gallery, Enter opens, the viewer steps and zooms', limit, async () => {
    // Narrow enough for several rows of cards.
    await page.setViewport({ width: 560, height: 760 });
    const paths = await listed('.thumb');
    // Tab stops once in the gallery, on the card focused last, and leaves it next.
    await page.focus('.thumb');
    await page.focus('#download-all');
    await page.keyboard.press('Tab');
    const focused = () => page.evaluate(() => document.activeElement.dataset.path);
    assert.equal(await focused(), paths[0]);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#gallery')), null);
    await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    assert.equal(await focused(), paths[0]);
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), paths[1]);
    // Down lands on the card just below, as the page is laid out.
    await page.keyboard.press('ArrowDown');
    const moved = await page.evaluate((from) => {
      const cards = [...document.querySelectorAll('.thumb')];
      const a = cards.find((b) => b.dataset.path === from).getBoundingClientRect();
      const b = document.activeElement.getBoundingClientRect();
      const between = cards.some((c) => {
        const r = c.getBoundingClientRect();
        return r.top > a.top + 1 && r.top < b.top - 1;
      });
      return { dx: b.left - a.left, dy: b.top - a.top, height: a.height, between };
    }, paths[1]);
    assert.ok(Math.abs(moved.dx) < 1, `down moved ${moved.dx} px sideways`);
    assert.ok(moved.dy >= moved.height && !moved.between, `down moved ${moved.dy} px, not one row`);
    // The card the arrows reached is the gallery's Tab stop now.
    const reached = await focused();
    await page.focus('#download-all');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), reached);
    await page.keyboard.press('Home');
    assert.equal(await focused(), paths[0]);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('viewer').open);
    assert.equal(await page.$eval('#viewer-name', (e) => e.textContent), paths[0]);
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.$eval('#viewer-name', (e) => e.textContent), paths[1]);
    const picture = fx.pictures.find((p) => p.path === paths[1]).png;
    // The focus follows the zoom, by key and by button.
    const pressed = () => page.evaluate(() =>
      [document.activeElement.dataset.zoom, document.querySelector('[aria-pressed="true"]')?.dataset.zoom]);
    for (const zoom of [1, 2, 3, 4]) {
      await page.keyboard.press(String(zoom));
      const width = await page.$eval('#view', (c) => c.style.width);
      assert.equal(width, `${picture.width * zoom}px`);
      assert.deepEqual(await pressed(), [String(zoom), String(zoom)]);
    }
    await page.keyboard.press('f');
    assert.deepEqual(await pressed(), ['fit', 'fit']);
    await page.click('[data-zoom="2"]');
    assert.deepEqual(await pressed(), ['2', '2']);
    await page.click('[data-zoom="fit"]');
    assert.deepEqual(await pressed(), ['fit', 'fit']);
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#viewer', (d) => d.open), false);
    // The dialog's close event, which hands the focus back, comes a task later.
    await page.waitForFunction((p) => document.activeElement.dataset.path === p, { timeout: 5_000 }, paths[1])
      .catch(() => {});
    assert.equal(await focused(), paths[1]);
    await page.setViewport({ width: 1000, height: 760 });
  });

  test('card names wrap between their parts, never inside a word', limit, async () => {
    const name = 'LONG_NAMED-PICTURE_OF_A_SCENE.GRP';
    const breaks = await page.evaluate((path) => {
      const text = [...document.querySelectorAll('.thumb')].find((b) => b.dataset.path === path)
        .querySelector('.name');
      // The line each character lies on, by its box's top.
      const range = document.createRange();
      const tops = [];
      const walker = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode())
        for (let i = 0; i < node.length; ++i) {
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          tops.push(range.getBoundingClientRect().top);
        }
      const out = [];
      for (let i = 1; i < tops.length; ++i) if (tops[i] > tops[i - 1] + 1) out.push(i);
      return out;
    }, name);
    assert.ok(breaks.length > 0, 'the name fits one line: the case shows nothing');
    for (const at of breaks)
      assert.ok(/[_/-]/.test(name[at - 1]) || name[at] === '.', `broken inside a word: ${name.slice(0, at)}|${name.slice(at)}`);
  });

  test('a PNG dropped beside the GRP of its name goes back onto its palette, as from-png --like', limit, async () => {
    await choose(files(fx.keptDir));
    assert.deepEqual(await listed('#converted li'), fx.kept.map((k) => k.path));
    const shown = await page.$$eval('#converted li', async (items) => {
      const b64 = async (href) => btoa(String.fromCharCode(...new Uint8Array(await (await fetch(href)).arrayBuffer())));
      const out = [];
      for (const item of items)
        out.push({ text: item.textContent, error: item.querySelector('.reason')?.textContent,
                   bytes: await Promise.all([...item.querySelectorAll('a')].map((a) => b64(a.href))) });
      return out;
    });
    const [scene, tiles] = fx.kept;
    assert.equal(scene.error, undefined, `zedevgrp refused SCENE.png: ${scene.error}`);
    assert.equal(shown[0].error, undefined);
    assert.match(shown[0].text, /onto the palette of \S*SCENE\.PAL/);
    assert.ok(Buffer.from(shown[0].bytes[0], 'base64').equals(scene.grp), 'SCENE: the GRP bytes of from-png --like');
    assert.ok(Buffer.from(shown[0].bytes[1], 'base64').equals(scene.pal), 'SCENE: the original PAL bytes');
    assert.ok(scene.pal.equals(readFileSync(join(fx.keptDir, 'SCENE.PAL'))));
    assert.match(tiles.error, /^1 colour is not in the palette: #08F74A on 1 pixel, first at \(5, 0\)$/);
    assert.equal(shown[1].error, tiles.error);
  });

  test('a phone-sized screen: nothing wider than the screen, in the gallery and the viewer', limit, async () => {
    const shot = join(scratch, `screenshot-${kind}.png`);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: shot });
    console.log(`# screenshot: ${shot}`);
    await page.setViewport({ width: 390, height: 844 });
    const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.thumb').length > 0), true);
    assert.ok(await overflow() <= 0, `the gallery is ${await overflow()} px wider than the screen`);
    await openInViewer('SCENE.GRP');
    assert.ok(await overflow() <= 0, `the viewer is ${await overflow()} px wider than the screen`);
    const toolbar = await page.$eval('#viewer .tools', (e) => e.getBoundingClientRect().right);
    assert.ok(toolbar <= 390, `the viewer's buttons reach ${toolbar} px`);
    await page.evaluate(() => document.getElementById('viewer').close());
    await page.setViewport({ width: 1000, height: 760 });
  });

  test('PNG to GRP + PAL gives zedevgrp from-png\'s bytes and refusals', limit, async () => {
    await choose(files(fx.pngDir));
    assert.deepEqual(await listed('#converted li'), fx.pngs.map((p) => p.path));
    const shown = await page.$$eval('#converted li', async (items) => {
      const b64 = async (href) => {
        const bytes = new Uint8Array(await (await fetch(href)).arrayBuffer());
        return btoa(String.fromCharCode(...bytes));
      };
      const out = [];
      for (const item of items) {
        const links = [...item.querySelectorAll('a')];
        out.push({
          error: item.querySelector('.reason')?.textContent,
          names: links.map((a) => a.textContent),
          bytes: await Promise.all(links.map((a) => b64(a.href))),
        });
      }
      return out;
    });
    fx.pngs.forEach((want, i) => {
      const got = shown[i];
      if (want.error) {
        assert.equal(got.error, want.error, `${want.path}: the refusal`);
        return;
      }
      assert.equal(got.error, undefined, `${want.path}: refused: ${got.error}`);
      assert.deepEqual(got.names, [want.grpName, want.palName], `${want.path}: names`);
      assert.ok(Buffer.from(got.bytes[0], 'base64').equals(want.grp), `${want.path}: GRP bytes`);
      assert.ok(Buffer.from(got.bytes[1], 'base64').equals(want.pal), `${want.path}: PAL bytes`);
    });
    const failed = fx.pngs.filter((p) => p.error).length;
    assert.match(await page.$eval('#status-text', (e) => e.textContent),
                 new RegExp(`, ${fx.pngs.length - failed} converted from PNG, ${failed} PNG files not converted\\.$`));
    const outcome = (path) => fx.pngs.find((p) => p.path === path);
    assert.match(outcome('trns-used.png').error, /transparent/);
    for (const path of ['trns-unused.png', 'scene-rgb16.png', 'grey4.png', 'indexed2.png', 'scene-adam7.png'])
      assert.equal(outcome(path).error, undefined, `zedevgrp from-png ${path}`);
    // Both sides of every case must have been met.
    assert.ok(fx.pngs.some((p) => p.error) && fx.pngs.some((p) => !p.error));
  });

  test(`a ${BIG} x ${BIG} picture decodes and opens while the page's thread keeps answering`, limit, async () => {
    // A heartbeat of zero-delay tasks on the page's thread, counted from the
    // choice to its answer and from opening the picture to its drawing: a
    // thread held by decoding would beat once at most in each span, however
    // fast or busy the machine.
    await page.evaluate(() => {
      window.beats = { chosen: 0, open: 0 };
      window.phase = null;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        if (window.phase) window.beats[window.phase] += 1;
        if (window.beating) channel.port2.postMessage(0);
      };
      window.beating = true;
      channel.port2.postMessage(0);
      document.getElementById('files').addEventListener('change', () => { window.phase = 'chosen'; },
                                                         { once: true });
      new MutationObserver((_, observer) => {
        if (document.body.dataset.state === 'done') {
          window.phase = null;
          observer.disconnect();
        }
      }).observe(document.body, { attributes: true });
    });
    await choose(files(fx.bigDir));
    assert.deepEqual(await listed('.thumb'), ['BIG.GRP']);
    await page.evaluate(() => { window.phase = 'open'; });
    await openInViewer('BIG.GRP');
    const beats = await page.evaluate(() => {
      window.beating = false;
      window.phase = null;
      return window.beats;
    });
    console.log(`# heartbeats while decoding: ${beats.chosen}, while opening: ${beats.open}`);
    for (const [span, n] of Object.entries(beats))
      assert.ok(n >= 3, `${span}: the page's thread answered only ${n} times`);
    assert.match(await page.$eval('#viewer-facts', (e) => e.textContent), /^4096 x 4096 pixels · palette BIG\.PAL/);
    // A sample of the drawn pixels, then the whole picture through its PNG.
    const expected = fx.big.png;
    const points = [[0, 0], [1, 0], [31, 5], [32, 5], [4095, 0], [0, 4095], [2049, 1234], [4095, 4095]];
    const drawn = await page.evaluate((pts) => {
      const c = copyOfView();
      return pts.map(([x, y]) => [...c.getImageData(x, y, 1, 1).data]);
    }, points);
    points.forEach(([x, y], i) =>
      assert.deepEqual(drawn[i], [...expected.palette[expected.data[y * BIG + x]].slice(0, 3), 255], `pixel (${x}, ${y})`));
    const file = await download(() => page.click('#viewer-png'));
    assertSamePng(file.bytes, expected, 'BIG.GRP');
    assert.deepEqual(page.problems, []);
  });

  test('hostile sizes: each picture shows or says why not, and the viewer draws or says why not', limit, async () => {
    await choose(files(fx.hostile));
    const want = fx.hostilePictures;
    assert.deepEqual(await listed('.thumb'), ['CUT.GRP', 'GIANT.GRP', 'SCENE.GRP', 'TALL.GRP', 'WIDE.GRP']);
    assert.deepEqual(await listed('#refused li'), ['HUGE.GRP']);
    assert.ok(want.find((p) => p.path === 'HUGE.GRP').ok, 'zedevgrp takes HUGE.GRP; only the page refuses it');
    const reason = await page.$eval('#refused .reason', (e) => e.textContent);
    assert.match(reason, /^too large for this page: 65536 x 32767 pixels need 2048 MiB, and the page decodes pictures of up to 1024 MiB$/);
    assert.equal(await page.$eval('#refused pre', (e) => e.textContent), want.find((p) => p.path === 'HUGE.GRP').info);
    const status = await page.$eval('#status-text', (e) => e.textContent);
    assert.equal(status, '5 pictures, 1 not shown.');
    // The thumbnails of a picture of 676 million pixels, of one pixel wide
    // or two high, and of one cut short.
    await assertThumbnails(want);
    // Web users hear nothing of the plug-in's block.
    const shown = await page.evaluate(() => document.getElementById('gallery').textContent +
      document.getElementById('status').textContent + [...document.querySelectorAll('#refused .reason')].map((r) => r.textContent));
    assert.doesNotMatch(shown, /pixel block|plug-in/);

    // Cut short after a row: info's note, on the card and in the viewer.
    const cut = want.find((p) => p.path === 'CUT.GRP');
    const note = /^ {2}note: +(.*)$/m.exec(cut.info)[1];
    assert.deepEqual(await page.$$eval('.thumb .note', (n) => n.map((e) => e.closest('.thumb').dataset.path)), ['CUT.GRP']);
    await openInViewer('CUT.GRP');
    const notes = await page.$eval('#viewer-notes', (e) => (e.hidden ? '' : e.textContent));
    assert.ok(notes.includes(note), `the viewer says: ${notes}`);
    assert.match(notes, /the plug-in would not list it: it does not end in the end mark FF FF/);
    await openInViewer('SCENE.GRP');
    assert.equal(await page.$eval('#viewer-notes', (e) => e.hidden), true);

    // Too many pixels to draw: the viewer says so instead of staying blank.
    await openInViewer('GIANT.GRP');
    const message = await page.$eval('#view-message', (e) => (e.hidden ? '' : e.textContent));
    assert.match(message, /^26000 x 26000 pixels are more than this viewer draws/);
    // Nor is it written as PNG here: the page says so, and the archive of
    // the folder leaves it out.
    await page.click('#viewer-png');
    await page.waitForFunction(() => /too large to write as PNG/.test(document.getElementById('status-text').textContent),
                               { timeout: 20_000 });
    assert.match(await page.$eval('#status-text', (e) => e.textContent),
                 /^GIANT\.GRP is too large to write as PNG in this page \(more than 64 million pixels\); zedevgrp to-png converts it$/);
    await page.evaluate(() => document.getElementById('viewer').close());
    const archive = await download(() => page.click('#download-all'));
    assert.deepEqual(Object.keys(unzipSync(new Uint8Array(archive.bytes))).sort(),
                     ['CUT.png', 'SCENE.png', 'TALL.png', 'WIDE.png']);
    await page.waitForFunction(() => /Left out/.test(document.getElementById('status-text').textContent), { timeout: 20_000 });
    assert.match(await page.$eval('#status-text', (e) => e.textContent),
                 / Left out of the archive, too large to write as PNG here: GIANT\.GRP\.$/);

    // Thin pictures at Fit keep a pixel on their short side, and their pixels.
    for (const path of ['TALL.GRP', 'WIDE.GRP']) {
      const png = want.find((p) => p.path === path).png;
      await openInViewer(path);
      await page.keyboard.press('f');
      const box = await page.$eval('#view', (v) => {
        const r = v.getBoundingClientRect();
        const s = document.getElementById('stage').getBoundingClientRect();
        return { width: r.width, height: r.height, stageWidth: s.width, stageHeight: s.height };
      });
      assert.ok(box.width >= 1 && box.height >= 1, `${path} at Fit: ${box.width} x ${box.height} px`);
      assert.ok(box.width <= box.stageWidth && box.height <= box.stageHeight, `${path} at Fit overflows: ${JSON.stringify(box)}`);
      const points = [[0, 0], [png.width - 1, png.height - 1], [png.width >> 1, png.height >> 1],
                      [Math.min(png.width - 1, 8191), Math.min(png.height - 1, 8192)]];
      for (const [x, y] of points) {
        const got = await page.evaluate((px, py) => window.pixelAt(px, py), x, y);
        assert.deepEqual(got, [...png.palette[png.data[y * png.width + x]].slice(0, 3), 255], `${path} (${x}, ${y})`);
      }
    }
    await page.evaluate(() => document.getElementById('viewer').close());
    assert.deepEqual(page.problems, []);
  });

  test('PNG bombs are refused from their header, before the page holds their pixels', limit, async () => {
    // Chromium: a fresh context, so that its renderer's peak memory is this
    // case's alone.
    const before = kind === 'chromium' ? new Set(renderers()) : null;
    const context = kind === 'chromium' ? await browser.createBrowserContext() : null;
    const bombPage = context ? await openPage(context, server.url, { width: 1000, height: 760 }) : page;
    try {
      const mine = before ? renderers().filter((pid) => !before.has(pid)) : [];
      await chooseFiles(bombPage, [...files(fx.bombs), join(fx.hostile, 'HUGE.GRP'), join(fx.hostile, 'HUGE.PAL')]);
      const errors = await bombPage.$$eval('#converted li', (items) => items.map((i) => [i.dataset.path, i.querySelector('.reason')?.textContent]));
      assert.deepEqual(errors.map(([path]) => path), ['grey1.png', 'indexed1.png']);
      assert.match(errors[0][1], /^too large for this page: converting 40000 x 40000 pixels takes about \d+ MiB here, and the page allows 1024 MiB$/);
      assert.match(errors[1][1], /^too large for this page: converting 46000 x 46000 pixels takes about \d+ MiB here, and the page allows 1024 MiB$/);
      assert.deepEqual(await bombPage.$$eval('#refused li', (items) => items.map((i) => i.dataset.path)), ['HUGE.GRP']);
      assert.equal(await bombPage.$eval('#status-text', (e) => e.textContent), '0 pictures, 1 not shown, 2 PNG files not converted.');
      if (before) {
        assert.ok(mine.length > 0, 'no renderer of its own');
        const peak = peakMemory(mine);
        console.log(`# the page's renderer peaked at ${(peak / 2 ** 20).toFixed(0)} MiB`);
        assert.ok(peak < 768 * 2 ** 20, `the page's renderer peaked at ${(peak / 2 ** 20).toFixed(0)} MiB`);
      }
    } finally {
      if (context) await context.close();
    }
  });
});
