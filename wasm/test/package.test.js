// The package as npm ships it: the files `npm pack` puts in the tarball, the
// tarball unpacked and used, and the size of the module and its wrapper.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { test } from 'node:test';
import { gzipSync } from 'node:zlib';

import { outputDir, packageDir } from './support.js';

const npm = process.env.ROWPACK_NPM || 'npm';

test('npm pack: the tarball holds the package files and nothing else, and works unpacked', async () => {
  const dir = mkdtempSync(join(outputDir, 'pack-'));
  try {
    const [info] = JSON.parse(execFileSync(npm, ['pack', '--json', '--pack-destination', dir],
      { cwd: packageDir, encoding: 'utf8' }));
    assert.deepEqual(info.files.map((f) => f.path).sort(), [
      'LICENSE', 'README.md', 'geotiff-worker.js', 'geotiff.d.ts', 'geotiff.js', 'package.json',
      'rowpack.d.ts', 'rowpack.js', 'rowpack.wasm']);
    const manifest = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8'));
    assert.equal(manifest.name, 'rowpack-wasm');
    assert.equal(manifest.version, process.env.ROWPACK_VERSION, 'the version of the library it is built from');
    assert.equal(manifest.scripts, undefined, 'no install or other scripts');
    assert.equal(manifest.dependencies, undefined, 'nothing to fetch at install time');
    assert.equal(manifest.license, 'MIT');
    assert.equal(readFileSync(join(packageDir, 'LICENSE'), 'utf8'),
      readFileSync(fileURLToPath(new URL('../../LICENSE', import.meta.url)), 'utf8'), "the project's own licence");

    execFileSync('tar', ['-xzf', join(dir, info.filename), '-C', dir]);
    const unpacked = await import(pathToFileURL(join(dir, 'package', 'rowpack.js')).href);
    await unpacked.init();
    const rows = Uint8Array.from([5, 5, 5, 5, 1, 2, 3, 4]);
    assert.deepEqual(Array.from(unpacked.decode(unpacked.encode(rows, 4), 2, 4)), Array.from(rows));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the module and its wrapper are at most 32 KB gzipped', () => {
  const gzipped = ['rowpack.wasm', 'rowpack.js', 'geotiff.js']
    .map((name) => ({ name, bytes: gzipSync(readFileSync(join(packageDir, name)), { level: 9 }).length }));
  const total = gzipped.reduce((n, f) => n + f.bytes, 0);
  console.log(`gzipped: ${gzipped.map((f) => `${f.name} ${f.bytes} B`).join(', ')}; ${total} B in all`);
  assert.ok(total <= 32 * 1024, `${total} bytes gzipped`);
});
