// The built page served from 127.0.0.1 and Debian's Chromium or Firefox
// driving it, for the tests and for the README's screenshot.
import { spawn } from 'node:child_process';
import puppeteer from 'puppeteer-core';

// Serves `site` with Python's static server on a free port of 127.0.0.1.
// Resolves to { url, stop }.
export function serve(site) {
  return new Promise((resolve, reject) => {
    const server = spawn('/usr/bin/python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1',
                                              '--directory', site], { stdio: ['ignore', 'pipe', 'pipe'] });
    server.on('error', reject);
    server.on('exit', (code) => reject(new Error(`the static server ended (${code})`)));
    server.stdout.on('data', (chunk) => {
      const m = /port (\d+)/.exec(String(chunk));
      if (m) resolve({ url: `http://127.0.0.1:${m[1]}/`, stop: () => server.kill() });
    });
    server.stderr.resume();
  });
}

// Headless Chromium or Firefox (`kind`) with a fresh profile in `profile`.
export function launch(kind, profile) {
  if (kind === 'firefox')
    return puppeteer.launch({ browser: 'firefox', executablePath: process.env.FIREFOX ?? '/usr/bin/firefox-esr',
                              headless: true, userDataDir: profile });
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
                            headless: true, args });
}

// Opens the page and waits until its worker has the codec ready; `prepare`
// may set the page up before it loads.
export async function openPage(browser, url, viewport, prepare) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  if (prepare) await prepare(page);
  await page.goto(url);
  await page.waitForFunction(() => /Choose GRP/.test(document.getElementById('status-text').textContent));
  return page;
}

// Chooses `paths` through the page's file input and waits until the page
// has answered for all of them.
export async function choose(page, paths) {
  const before = Number(await page.evaluate(() => document.body.dataset.batch ?? 0));
  const input = await page.$('#files');
  await input.uploadFile(...paths);
  await page.waitForFunction((n) => document.body.dataset.batch === String(n) &&
                                    document.body.dataset.state === 'done', { timeout: 60_000 }, before + 1);
}
