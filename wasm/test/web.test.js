// The web example (examples/web) in headless Chromium: served from one folder
// on 127.0.0.1, it opens PackBits TIFFs of every kind it draws (grey of 8 and
// 16 bits, 1-bit min-is-white and min-is-black, 1-bit without BitsPerSample,
// RGB, RGBA, tiles, planar, 0x80 no-ops), and the pixels on its canvas are
// the tool's decode of each TIFF. A screenshot of each is kept in the test's
// output folder.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';

import { corpus, outputDir, packageDir, packStrips, readPnm, writeGray16, writeTiff } from './support.js';

const here = fileURLToPath(new URL('.', import.meta.url));
const { assemble, serve } = await import(pathToFileURL(resolve(here, '..', '..', 'examples', 'web', 'serve.js')).href);

const tool = process.env.ROWPACK_TOOL;
const tiffcp = process.env.ROWPACK_TIFFCP;
const dataDir = process.env.ROWPACK_DATA;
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

// The TIFFs the page is shown: [name, how it is made]. The tool writes the
// first ones from PNM files; the rest are made from those by tiffcp, or here.
function makeTiffs() {
  const at = (name) => join(dir, name);
  const photo = corpus.find((image) => image.name === 'photo_rgb24');
  writeFileSync(at('photo.ppm'), Buffer.concat([Buffer.from(`P6\n${photo.width} ${photo.height}\n255\n`), photo.data]));
  writeGray16(join(dataDir, 'camera_crop.pgm'), at('gray16.pgm'));
  // RGBA: the astronaut with alpha 0, 128 and 255 in turn across each row.
  const rgb = readPnm(readFileSync(join(dataDir, 'astronaut_crop.ppm')));
  const rgba = Buffer.alloc(4 * rgb.width * rgb.height);
  for (let i = 0; i < rgb.width * rgb.height; ++i) {
    rgba.set(rgb.samples.slice(3 * i, 3 * i + 3), 4 * i);
    rgba[4 * i + 3] = [255, 128, 0][(i % rgb.width) % 3];
  }
  writeFileSync(at('rgba.pam'), Buffer.concat([Buffer.from(
    `P7\nWIDTH ${rgb.width}\nHEIGHT ${rgb.height}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`), rgba]));
  const encode = (from, name) => execFileSync(tool, ['encode', from, at(name)]);
  encode(join(dataDir, 'camera_crop.pgm'), 'gray8.tif');
  encode(at('gray16.pgm'), 'gray16.tif');
  encode(join(dataDir, 'page_crop.pbm'), 'page-min-is-white.tif');
  encode(at('photo.ppm'), 'photo.tif');
  encode(at('rgba.pam'), 'rgba.tif');

  // The page's rows as min-is-white bits (a set bit black), and inverted.
  const page = readFileSync(join(dataDir, 'page_crop.pbm'));
  const { width, height } = readPnm(page);
  const rowBytes = Math.ceil(width / 8);
  const bits = page.subarray(page.length - rowBytes * height);
  const inverted = bits.map((b) => ~b & 0xff);
  writeFileSync(at('page-min-is-black.tif'), writeTiff({
    width, height, bitsPerSample: 1, photometric: 1, rowsPerStrip: 64, strips: packStrips(inverted, rowBytes, 64),
  }));
  writeFileSync(at('page-no-bits-per-sample.tif'), writeTiff({
    width, height, bitsPerSample: null, photometric: 0, rowsPerStrip: 100, strips: packStrips(bits, rowBytes, 100),
  }));
  const camera = readPnm(readFileSync(join(dataDir, 'camera_crop.pgm')));
  writeFileSync(at('noops.tif'), writeTiff({
    width: camera.width, height: camera.height, rowsPerStrip: 16,
    strips: packStrips(Uint8Array.from(camera.samples), camera.width, 16, [0x80, 0x80]),
  }));
  const names = ['gray8.tif', 'gray16.tif', 'page-min-is-white.tif', 'page-min-is-black.tif',
    'page-no-bits-per-sample.tif', 'photo.tif', 'rgba.tif', 'noops.tif'];
  if (tiffcp) {
    execFileSync(tiffcp, ['-c', 'packbits', '-t', '-w', '32', '-l', '32', at('photo.tif'), at('tiles.tif')]);
    execFileSync(tiffcp, ['-c', 'packbits', '-p', 'separate', '-r', '7', at('photo.tif'), at('planar.tif')]);
    names.push('tiles.tif', 'planar.tif');
  }
  return names.map((name) => at(name));
}

// What the canvas must hold for `file`: the tool's decode as 8-bit RGBA,
// each sample scaled once from its own depth (v x 255 / maxval, rounded).
// Where alpha is below 255 only the alpha is compared: the canvas keeps its
// colours premultiplied, so they do not come back exactly.
function expectedPixels(file) {
  const out = `${file}.${/rgba/.test(file) ? 'pam' : 'pnm'}`;
  execFileSync(tool, ['decode', file, out]);
  const { magic, width, height, maxval, channels, samples } = readPnm(readFileSync(out));
  const level = (v) => Math.round((v * 255) / maxval);
  const rgba = new Array(4 * width * height);
  for (let i = 0; i < width * height; ++i) {
    const p = channels * i;
    let pixel;
    if (magic === 'P4') pixel = samples[i] ? [0, 0, 0, 255] : [255, 255, 255, 255];
    else if (channels === 1) pixel = [level(samples[p]), level(samples[p]), level(samples[p]), 255];
    else pixel = [level(samples[p]), level(samples[p + 1]), level(samples[p + 2]), channels === 4 ? level(samples[p + 3]) : 255];
    rgba.splice(4 * i, 4, ...pixel);
  }
  return { width, height, rgba };
}

test('the page draws every kind of PackBits TIFF as the tool decodes it', { timeout: 120000 }, async () => {
  const files = makeTiffs();
  const site = assemble(join(dir, 'site'), { packageDir, files });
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

    for (const file of files) {
      const name = file.slice(dir.length + 1);
      await page.goto(`${server.url}index.html?tiff=${name}`, { timeout: 30000 });
      await page.waitForSelector('body[data-state="shown"], body[data-state="failed"]', { timeout: 30000 });
      const status = await page.textContent('#status');
      await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true });
      assert.equal(await page.getAttribute('body', 'data-state'), 'shown', `${status}\n${problems.join('\n')}`);
      assert.match(status, /\d+ x \d+ pixels, \d x \d+ bits, \d+ bytes, compression 32773 \(PackBits, rowpack\); decoded in \d+\.\d ms/);

      // The canvas's pixels, read back from the page as base64.
      const base64 = await page.evaluate(() => {
        const canvas = document.getElementById('canvas');
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        let text = '';
        for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
        return btoa(text);
      });
      const canvas = Buffer.from(base64, 'base64');
      const truth = expectedPixels(file);
      assert.equal(canvas.length, 4 * truth.width * truth.height, name);
      let differ = -1;
      for (let i = 0; i < truth.width * truth.height && differ < 0; ++i) {
        const alpha = truth.rgba[4 * i + 3];
        if (canvas[4 * i + 3] !== alpha) differ = i;
        if (alpha === 255) for (let c = 0; c < 3; ++c) if (canvas[4 * i + c] !== truth.rgba[4 * i + c]) differ = i;
      }
      assert.equal(differ, -1, `${name}: pixel ${differ} on the canvas is ${[...canvas.subarray(4 * differ, 4 * differ + 4)]}, `
        + `the tool's decode ${truth.rgba.slice(4 * differ, 4 * differ + 4)}`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser?.close().catch(() => {});
    started?.stop();
    await server.close();
    rmSync(profile, { recursive: true, force: true });
  }
});
