// Takes the README's screenshot of the page: the bundled samples in the
// gallery. Run after `bash scripts/web.sh --build-only`:
//   node web/tools/screenshot.mjs [OUT.png]   (default web/screenshot.png)
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { choose, launch, openPage, serve } from '../test/browser.js';

const repo = resolve(fileURLToPath(import.meta.url), '../../..');
const out = process.argv[2] ?? join(repo, 'web/screenshot.png');
const profile = mkdtempSync(join(tmpdir(), 'zedev-shot-'));
const server = await serve(join(repo, 'build/web'));
const browser = await launch('chromium', profile);
try {
  const page = await openPage(browser, server.url, { width: 880, height: 560 });
  const samples = join(repo, 'samples');
  await choose(page, readdirSync(samples).filter((n) => /\.(GRP|PAL)$/.test(n)).map((n) => join(samples, n)));
  await page.screenshot({ path: out });
  console.log(`screenshot: ${out}`);
} finally {
  await browser.close();
  server.stop();
  rmSync(profile, { recursive: true, force: true });
}
