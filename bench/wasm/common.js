// What the two wasm benchmarks share: the repository's places, the command
// line, medians over shuffled repetitions, and the table they write into
// bench/README.md.
import { readFileSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repository = resolve(fileURLToPath(new URL('.', import.meta.url)), '..', '..');

const args = process.argv.slice(2);
export const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i < 0 ? fallback : args[i + 1];
};
export const flag = (name) => args.includes(name);
export const packageDir = resolve(option('--package', join(repository, 'build', 'default', 'wasm', 'package')));

export function shuffled(list) {
  const a = [...list];
  for (let i = a.length - 1; i > 0; --i) {
    const j = Math.floor(Math.random() * (i + 1));
    [a[i], a[j]] = [a[j], a[i]];
  }
  return a;
}

export const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The versions of the peers in wasm/node_modules.
export const peerVersions = (names) => names.map((name) => {
  const manifest = JSON.parse(readFileSync(join(repository, 'wasm', 'node_modules', name, 'package.json'), 'utf8'));
  return `${name} ${manifest.version}`;
});

// The first line of a table: date, processor, node, peers, package, load.
export function measuredOn(versions, loadBefore) {
  const cpu = cpus()[0]?.model.trim() || 'unknown CPU';
  const where = packageDir.startsWith(repository) ? packageDir.slice(repository.length + 1) : packageDir;
  return `Measured on ${new Date().toISOString().slice(0, 10)}: ${cpus().length} cores, ${cpu}; node ${process.version}; `
    + `${versions.join(', ')}; the package in ${where}; `
    + `load average ${loadBefore.toFixed(2)} before the run, ${loadavg()[0].toFixed(2)} after.`;
}

// Writes `table` between the markers `<!-- NAME: begin -->` and `<!-- NAME: end -->` of bench/README.md.
export function writeReport(name, table) {
  const readme = join(repository, 'bench', 'README.md');
  const text = readFileSync(readme, 'utf8');
  const begin = `<!-- ${name}: begin -->`;
  const end = `<!-- ${name}: end -->`;
  const a = text.indexOf(begin);
  const b = text.indexOf(end);
  if (a < 0 || b < a) throw new Error(`no ${begin} ... ${end} section in ${readme}`);
  writeFileSync(readme, `${text.slice(0, a + begin.length)}\n${table}\n${text.slice(b)}`);
  console.log(`wrote the table into ${readme}`);
}
