// Copies the page's npm libraries (ES modules) from node_modules into the
// served folder, so that the page and its worker load them as plain files:
// bare package names in their imports become relative paths, since a module
// worker knows no import map.
// Usage: node vendor.mjs OUT_DIR
import { cpSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const modules = join(dirname(fileURLToPath(import.meta.url)), '..', 'node_modules');
const out = process.argv[2];
if (!out) {
  console.error('usage: node vendor.mjs OUT_DIR');
  process.exit(2);
}

// Package -> the folder of its browser ES modules and the entry file in it.
const packages = {
  'fast-png': { dir: 'lib', entry: 'index.js' },
  iobuffer: { dir: 'lib', entry: 'iobuffer.js' },
  fflate: { dir: 'esm', entry: 'browser.js', only: ['browser.js'] },
};

function* jsFiles(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* jsFiles(path);
    else if (name.endsWith('.js')) yield path;
  }
}

for (const [name, { dir, only }] of Object.entries(packages)) {
  const source = join(modules, name, dir);
  const target = join(out, name);
  mkdirSync(target, { recursive: true });
  for (const file of jsFiles(source)) {
    const rel = relative(source, file);
    if (only && !only.includes(rel)) continue;
    let text = readFileSync(file, 'utf8');
    text = text.replace(/(from\s*|import\s*)(['"])([^'"./][^'"]*)\2/g, (whole, keyword, quote, imported) => {
      const dep = packages[imported];
      if (!dep) throw new Error(`${name}/${rel} imports ${imported}, which is not vendored`);
      let path = relative(dirname(join(target, rel)), join(out, imported, dep.entry));
      if (!path.startsWith('.')) path = './' + path;
      return `${keyword}${quote}${path}${quote}`;
    });
    text = text.replace(/^\/\/# sourceMappingURL=.*$/m, '');
    mkdirSync(dirname(join(target, rel)), { recursive: true });
    writeFileSync(join(target, rel), text);
  }
  for (const license of ['LICENSE', 'LICENSE.md', 'LICENSE.txt']) {
    try {
      cpSync(join(modules, name, license), join(target, license));
    } catch {
      // not every package names it the same way
    }
  }
}
