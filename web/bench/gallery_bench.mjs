// The gallery's time for a folder of pictures in headless Chromium: a folder
// of COUNT pictures of WIDTH x HEIGHT (each with its palette) chosen through
// the page's file input, from the choice to the last card, with each build
// of the codec (SIMD and plain), in interleaved rounds, against the floor of
// reading the same files in the page in the same rounds; with what the
// worker spends per picture in all, waiting for its files' reads (the rest
// of the reading goes on while pictures are decoded), on thumbnails (the
// codec's reading from its files, the sampled rows and the copy out) and
// on descriptions (the census), as it reports them with its answer.
//
// Environment: WEB_ROOT (the built page, default build/web), BENCH_DIR
// (scratch folder, default build/web-bench), CHROMIUM, COUNT (1000), WIDTH
// (640), HEIGHT (400), ROUNDS (5).
import { mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage, serve } from '../test/browser.js';

const repo = resolve(fileURLToPath(import.meta.url), '../../..');
const site = process.env.WEB_ROOT ?? join(repo, 'build/web');
const scratch = process.env.BENCH_DIR ?? join(repo, 'build/web-bench');
const count = Number(process.env.COUNT ?? 1000);
const width = Number(process.env.WIDTH ?? 640);
const height = Number(process.env.HEIGHT ?? 400);
const rounds = Number(process.env.ROUNDS ?? 5);

// A picture of bands and noise: runs of 3 to 40 pixels between literals,
// about what a drawn picture holds. `seed` varies it.
function picture(seed) {
  let s = seed * 2654435761 >>> 0;
  const next = () => (s = (s * 1103515245 + 12345) >>> 0) >>> 16;
  const bytes = [];
  for (let y = 0; y < height; ++y) {
    let x = 0;
    while (x < width) {
      const left = width - x;
      if (next() % 3 === 0 || left < 3) {
        bytes.push(next() & 0x7f);
        x += 1;
        // A literal's next byte must not read as a count.
        while (x < width && next() % 2 === 0) {
          bytes.push(next() & 0x7f);
          x += 1;
        }
      } else {
        const n = Math.min(left, 3 + (next() % 38));
        bytes.push(((y >> 3) + (x >> 5) + seed) % 127, 0x80 + n);
        x += n;
      }
    }
    bytes.push(0xff);
  }
  bytes.push(0xff);
  return Uint8Array.from(bytes);
}

function palette(seed) {
  return Uint8Array.from({ length: 256 }, (_, i) => (i * 37 + seed * 11) & 0xff);
}

rmSync(scratch, { recursive: true, force: true });
const folder = join(scratch, 'pictures');
mkdirSync(folder, { recursive: true });
const kinds = Array.from({ length: 16 }, (_, k) => picture(k + 1));
for (let i = 0; i < count; ++i) {
  const name = `P${String(i).padStart(4, '0')}`;
  writeFileSync(join(folder, `${name}.GRP`), kinds[i % kinds.length]);
  writeFileSync(join(folder, `${name}.PAL`), palette(i));
}
const files = readdirSync(folder).sort().map((n) => join(folder, n));
const fileBytes = kinds.reduce((n, k) => n + k.length, 0) / kinds.length;

const server = await serve(site);
const browser = await launch('chromium', join(scratch, 'profile'));
// Both builds of the codec (web/site/codec_module.js), each in a page of its
// own, timed in the same rounds, with the floor, in an order rotated by one
// each round.
const builds = [{ name: 'simd', query: '' }, { name: 'plain', query: '?codec=plain' }];

// The gallery of `files` in `page`, from the choice to the last card.
// A page behind another is throttled: the one timed comes to the front.
async function gallery(page) {
  await page.bringToFront();
  await page.evaluate(() => {
    document.getElementById('files').addEventListener('change', () => { window.chosenAt = performance.now(); },
                                                       { once: true });
  });
  const before = Number(await page.evaluate(() => document.body.dataset.batch ?? 0));
  await (await page.$('#files')).uploadFile(...files);
  await page.waitForFunction((n) => document.body.dataset.batch === String(n) &&
                                    document.body.dataset.state === 'done', { timeout: 600_000 }, before + 1);
  const got = await page.evaluate(() => ({
    ms: performance.now() - window.chosenAt,
    cards: document.querySelectorAll('.thumb').length,
    spent: JSON.parse(document.body.dataset.spent ?? '{}'),
  }));
  // Checked before it counts: every picture became a card.
  if (got.cards !== count) throw new Error(`${got.cards} cards for ${count} pictures`);
  return got;
}

// The floor: the same files' bytes read in the page, as many at once as
// the worker reads them ahead.
async function floorIn(page) {
  await page.bringToFront();
  return page.evaluate(async () => {
    const chosen = [...document.getElementById('floor').files];
    const start = performance.now();
    let next = 0;
    await Promise.all(Array.from({ length: 32 }, async () => {
      while (next < chosen.length) await chosen[next++].arrayBuffer();
    }));
    return performance.now() - start;
  });
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (v, digits = 0) =>
  `${median(v).toFixed(digits)} [${Math.min(...v).toFixed(digits)} - ${Math.max(...v).toFixed(digits)}]`;

try {
  for (const build of builds) {
    build.page = await openPage(browser, server.url + build.query, { width: 1200, height: 800 });
    const running = await build.page.evaluate(() => document.body.dataset.codec);
    if (running !== build.name) throw new Error(`the ${build.name} page runs the ${running} build`);
    build.results = [];
  }
  const floorPage = builds[0].page;
  await floorPage.evaluate(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.id = 'floor';
    document.body.append(input);
  });
  await (await floorPage.$('#floor')).uploadFile(...files);
  const floors = [];
  const steps = builds.length + 1;
  for (let r = 0; r < rounds; ++r) {
    for (let step = 0; step < steps; ++step) {
      const e = (r + step) % steps;
      if (e === 0) floors.push(await floorIn(floorPage));
      else builds[e - 1].results.push(await gallery(builds[e - 1].page));
    }
  }
  const perPicture = (ms) => (1000 * ms) / count;
  console.log(`gallery of ${count} pictures of ${width} x ${height} (${(fileBytes / 1024).toFixed(0)} KiB a file), ` +
              `headless Chromium, ${rounds} rounds, order rotated; median [min - max] of the rounds`);
  console.log(`floor (reading the ${files.length} files in the page): ${spread(floors)} ms`);
  console.log('build   per picture µs         / floor (same round)   in the worker µs   waiting for reads µs   thumbnail µs     describe µs');
  for (const { name, results } of builds) {
    const each = (key) => results.map((x) => perPicture(x.spent[key] ?? NaN));
    console.log(`${name.padEnd(7)} ${spread(results.map((x) => perPicture(x.ms))).padEnd(22)} ` +
                `${spread(results.map((x, r) => x.ms / floors[r]), 2).padEnd(22)} ` +
                `${spread(each('total')).padEnd(18)} ` +
                `${spread(each('waited')).padEnd(22)} ${spread(each('thumbnails')).padEnd(16)} ` +
                `${spread(each('describe'))}`);
  }
} finally {
  await browser.close();
  server.stop();
}
