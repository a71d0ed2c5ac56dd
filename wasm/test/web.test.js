// The web example (examples/web) in headless Chromium: served from one folder
// on 127.0.0.1, it opens a PackBits TIFF of a corpus image, and the pixels on
// its canvas are the tool's decode of that TIFF. A screenshot is kept in the
// test's output folder.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';

import { corpus, outputDir, packageDir, readPnm } from './support.js';

const here = fileURLToPath(new URL('.', import.meta.url));
const { assemble, serve } = await import(pathToFileURL(resolve(here, '..', '..', 'examples', 'web', 'serve.js')).href);

const tool = process.env.ROWPACK_TOOL;
const browserPath = process.env.ROWPACK_CHROMIUM;
const dir = join(outputDir, 'web');
rmSync(dir, { recursive: true, force: true });
mkdirSync(dir, { recursive: true });

// Starts Debian's chromium headless with a new, empty profile and the
// DevTools protocol on a free local port; resolves when it says where.
function startChromium(profile) {
  const args = [
    '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
  ];
  // Chromium's sandbox refuses to run as root; anyone else keeps it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  args.push('about:blank');
  const child = spawn(browserPath, args, { detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
  const stop = () => {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
  };
  return new Promise((done, failed) => {
    let said = '';
    const timer = setTimeout(() => { stop(); failed(new Error(`chromium did not start in 30 s:\n${said}`)); }, 30000);
    child.once('error', (error) => { clearTimeout(timer); failed(error); });
    child.once('exit', (code) => { clearTimeout(timer); failed(new Error(`chromium exited (${code}):\n${said}`)); });
    child.stderr.on('data', (chunk) => {
      said += chunk;
      const found = /DevTools listening on (ws:\/\/\S+)/.exec(said);
      if (found) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        done({ endpoint: found[1], child, stop });
      }
    });
  });
}

function get(url, path) {
  return new Promise((done, failed) => {
    const { hostname, port } = new URL(url);
    request({ hostname, port, path, method: 'GET' }, (response) => {
      response.resume();
      response.on('end', () => done(response.statusCode));
    }).on('error', failed).end();
  });
}

test('the page draws a corpus TIFF as the tool decodes it', { timeout: 120000 }, async () => {
  // The RGB photo of the corpus, as a PackBits TIFF by the tool; its decode by the tool is the truth.
  const photo = corpus.find((image) => image.name === 'photo_rgb24');
  const ppm = join(dir, 'photo.ppm');
  writeFileSync(ppm, Buffer.concat([Buffer.from(`P6\n${photo.width} ${photo.height}\n255\n`), photo.data]));
  const tiff = join(dir, 'photo.tif');
  execFileSync(tool, ['encode', ppm, tiff]);
  execFileSync(tool, ['decode', tiff, join(dir, 'truth.ppm')]);
  const truth = readPnm(readFileSync(join(dir, 'truth.ppm')));

  const site = assemble(join(dir, 'site'), { packageDir, files: [tiff] });
  const server = await serve(site);
  const profile = mkdtempSync(join(tmpdir(), 'rowpack-chromium-'));
  let browser;
  let started;
  try {
    // The server answers on 127.0.0.1 and serves nothing outside its folder,
    // though photo.tif is there beside it.
    assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    assert.equal(await get(server.url, '/photo.tif'), 200);
    symlinkSync(join(dir, 'photo.tif'), join(site, 'outside.tif'));
    for (const escape of ['/..%2fphoto.tif', '/rowpack-wasm/..%2f..%2fphoto.tif', '/%2e%2e%2fphoto.tif',
      '/..%5cphoto.tif', '/outside.tif', '/photo.tif%00']) {
      assert.equal(await get(server.url, escape), 404, escape);
    }

    started = await startChromium(profile);
    browser = await chromium.connectOverCDP(started.endpoint, { timeout: 30000 });
    const context = browser.contexts()[0] ?? await browser.newContext();
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`${message.text()} (${message.location().url})`);
    });

    await page.goto(`${server.url}index.html?tiff=photo.tif`, { timeout: 30000 });
    await page.waitForSelector('body[data-state="shown"], body[data-state="failed"]', { timeout: 30000 });
    const status = await page.textContent('#status');
    await page.screenshot({ path: join(dir, 'screenshot.png'), fullPage: true });
    assert.equal(await page.getAttribute('body', 'data-state'), 'shown', `${status}\n${problems.join('\n')}`);
    assert.match(status, /512 x 512 pixels, 3 x 8 bits, \d+ bytes, compression 32773 \(PackBits, rowpack\); decoded in \d+\.\d ms/);

    // The canvas's pixels, read back from the page as base64.
    const base64 = await page.evaluate(() => {
      const canvas = document.getElementById('canvas');
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      let text = '';
      for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
      return btoa(text);
    });
    const rgba = Buffer.from(base64, 'base64');
    assert.equal(rgba.length, 4 * truth.width * truth.height);
    let differ = -1;
    for (let i = 0; i < truth.width * truth.height && differ < 0; ++i) {
      for (let c = 0; c < 3; ++c) if (rgba[4 * i + c] !== truth.samples[3 * i + c]) differ = i;
      if (rgba[4 * i + 3] !== 255) differ = i;
    }
    assert.equal(differ, -1, `pixel ${differ} on the canvas differs from the tool's decode`);
    assert.deepEqual(problems, []);
  } finally {
    await browser?.close().catch(() => {});
    started?.stop();
    await server.close();
    rmSync(profile, { recursive: true, force: true });
  }
});
