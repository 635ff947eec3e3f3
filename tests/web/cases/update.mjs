// The books come through the content update, as the native app's loading
// scene runs it, over the browser's fetch: the demo book served beside the
// player (make web's site/) is fetched, unpacked and recorded on the first
// use, kept in IndexedDB across a reload (no second download), and a new
// version published on the server (quandelle publish) is fetched again,
// and only it, and recorded; a download left half done by a page is resumed
// by the next one. The cases run once against each kind of server
// (harness.kServerKinds: `quandelle serve`, and nginx with the deployment's
// configuration); those of a kind share one server of their own (a copy of
// site/ they may publish into, with its line per request) and so one
// origin, whose IndexedDB the browser keeps from page to page; the resume
// case reaches it through a slow proxy, another origin.
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { cpSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import http from 'node:http';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { kServerKinds } from '../harness.mjs';

const kBook = 'Akonglong';
const kDemo = fileURLToPath(new URL('../../../demo/Data/Datasets', import.meta.url));
const kArchive = `/pellowa/jsp/files/${kBook}/${kBook}.zip`;
const kArchiveRequest = `GET ${kArchive}`;
const kManifestRequest = 'POST /pellowa/jsp/ltf/ltf.jsp';
const kUnpacking = '正在解压缩第1个文件 ';
const kDownloading = /^发现更新，正在下载第：/;
// A whole first use on SwiftShader: start scene, download, unpacking, the
// AR scene.
const kBookTimeoutMs = 90000;

// The book server of `kind`, started by its first case.
const served = new Map();

async function bookServer({ quandelle, webDir, harness }, kind) {
  if (!served.has(kind)) {
    served.set(kind, (async () => {
      const site = mkdtempSync(join(tmpdir(), `quandelle-web-update-${kind}-`));
      cpSync(join(webDir, 'site'), site, { recursive: true });
      const server = await harness.startLoggingServer(quandelle, site, webDir, kind);
      process.on('exit', () => {
        server.stop();
        rmSync(site, { recursive: true, force: true });
      });
      return { site, ...server };
    })());
  }
  return served.get(kind);
}

// Opens the player on the book server and waits until the AR scene has
// loaded the book's data sets and what the update wrote is kept in
// IndexedDB (no save under way or asked for), so that the next page finds
// it. Returns the player and the server's requests made meanwhile.
async function openBook(context, kind) {
  const server = await bookServer(context, kind);
  const before = server.requests.length;
  const player = await context.harness.openPlayer(context.browser, `${server.origin}/index.html`);
  const ms = await player.waitFor('scene ARTarget active', kBookTimeoutMs);
  await player.waitFor('...................加载开始....................', kBookTimeoutMs);
  await player.page.waitForFunction(() => !quandelleSaving && !quandelleSaveAgain);
  return { player, ms, requests: server.requests.slice(before) };
}

// The first use on the server of `kind`, once for the cases that build on
// it.
const fetchedOnce = new Map();

async function fetchBook(context, kind) {
  if (!fetchedOnce.has(kind)) fetchedOnce.set(kind, openBook(context, kind));
  return fetchedOnce.get(kind);
}

async function closed(page) {
  if (!page.isClosed()) await page.close();
}

function expectDownloaded({ player, requests }, what) {
  if (!requests.some((r) => r.startsWith(kArchiveRequest))) throw new Error(`${what}: the archive was not requested`);
  if (!player.lines.includes(kUnpacking)) throw new Error(`${what}: the archive was not unpacked`);
}

// The download record of the archive `name` (the book's own by default) in
// the page's content root: [version, isfinished, isdeleted].
async function record(page, name = `${kBook}.zip`) {
  const bytes = await page.evaluate(() => Array.from(FS.readFile('/content/Data/Database/data.db3')));
  const file = join(tmpdir(), `quandelle-records-${process.pid}.db3`);
  writeFileSync(file, Buffer.from(bytes));
  try {
    const query = 'import sqlite3, sys, json; print(json.dumps(sqlite3.connect(sys.argv[1]).execute(' +
                  '"SELECT version, isfinished, isdeleted FROM downloadfiles WHERE fname = ?", (sys.argv[2],)).fetchall()))';
    return JSON.parse(execFileSync('python3', ['-c', query, file, name], { encoding: 'utf8' }));
  } finally {
    rmSync(file);
  }
}

// The version of the book's own archive that the server offers.
function servedVersion(site) {
  const manifest = JSON.parse(readFileSync(join(site, 'books', kBook, 'manifest.json'), 'utf8'));
  return Number(manifest.find((entry) => entry.abbrbook_name === kBook).versions);
}

// A new version of the book on the server: the demo book with one more
// file at its top level, published into the served tree as a publisher
// does (its own archive changes, the others stay). Returns the file's text.
function publishNewVersion(quandelle, site) {
  const books = mkdtempSync(join(tmpdir(), 'quandelle-web-book-'));
  try {
    const book = join(books, kBook);
    cpSync(join(kDemo, kBook), book, { recursive: true });
    const text = `published at ${Date.now()}\n`;
    writeFileSync(join(book, 'version.txt'), text);
    execFileSync(quandelle, ['publish', book, '--out', site], { stdio: 'ignore' });
    return text;
  } finally {
    rmSync(books, { recursive: true });
  }
}

// A server in front of `target` (an origin) that passes everything on and
// sends the answers for addresses ending in `slowPath` at `bytesPerSecond`,
// as a slow connection does.
// Resolves with { origin, close() }.
function slowServer(target, bytesPerSecond, slowPath) {
  const server = http.createServer((request, answer) => {
    const upstream = http.request(`${target}${request.url}`, { method: request.method, headers: request.headers },
      (reply) => {
        answer.writeHead(reply.statusCode, reply.headers);
        if (!request.url.endsWith(slowPath)) return reply.pipe(answer);
        reply.on('data', (chunk) => {
          answer.write(chunk);
          reply.pause();
          setTimeout(() => reply.resume(), (chunk.length / bytesPerSecond) * 1000);
        });
        reply.on('end', () => answer.end());
      });
    upstream.on('error', () => answer.destroy());
    request.pipe(upstream);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => { server.closeAllConnections(); server.close(); },
  })));
}

// The cases' names say the server when it is not `quandelle serve`.
const named = (kind, name) => (kind === 'serve' ? name : `${name} (${kind})`);

const casesOn = (kind) => [
  {
    name: named(kind, 'update: the first use fetches the demo book'),
    async run(context) {
      const first = await fetchBook(context, kind);
      expectDownloaded(first, 'the first use');
      console.log(`first use: the book fetched, unpacked and its AR scene active ${first.ms} ms after the page was opened`);
      const [row] = await record(first.player.page);
      if (!row || row[1] !== 1 || row[2] !== 1) throw new Error(`the archive's record is ${JSON.stringify(row)}`);
      return first.player;
    },
  },
  {
    name: named(kind, 'update: a reload keeps the book'),
    async run(context) {
      await closed((await fetchBook(context, kind)).player.page);
      const again = await openBook(context, kind);
      if (!again.requests.includes(`${kManifestRequest} -> 200`)) throw new Error('the manifest was not checked');
      if (again.requests.some((r) => r.startsWith(kArchiveRequest)))
        throw new Error(`the archive was fetched again:\n  ${again.requests.join('\n  ')}`);
      if (again.player.lines.some((l) => kDownloading.test(l))) throw new Error('the player downloaded again');
      console.log(`reload: the kept book's AR scene active ${again.ms} ms after the page was opened`);
      return again.player;
    },
  },
  {
    name: named(kind, 'update: a new version on the server is fetched'),
    async run(context) {
      await closed((await fetchBook(context, kind)).player.page);
      const { site } = await bookServer(context, kind);
      const before = servedVersion(site);
      const text = publishNewVersion(context.quandelle, site);
      const updated = await openBook(context, kind);
      expectDownloaded(updated, 'the new version');
      const others = updated.requests.filter((r) => r.includes(`/files/${kBook}/`) && !r.includes(`${kArchive} `));
      if (others.length) throw new Error(`archives that did not change were fetched:\n  ${others.join('\n  ')}`);
      const kept = await updated.player.page.evaluate(
        (book) => FS.readFile(`/content/Data/Datasets/${book}/version.txt`, { encoding: 'utf8' }), kBook);
      if (kept !== text) throw new Error(`the new version's file holds ${JSON.stringify(kept)}`);
      const [row] = await record(updated.player.page);
      const version = servedVersion(site);
      if (version === before || JSON.stringify(row) !== JSON.stringify([version, 1, 1]))
        throw new Error(`the archive's record is ${JSON.stringify(row)}, not version ${version} (was ${before}) placed`);
      return updated.player;
    },
  },
  {
    name: named(kind, 'update: a reload during a download resumes it'),
    async run(context) {
      // A model package (type 2; an archive always starts again from its
      // first byte) offered beside the book, fetched over a slow connection
      // from another origin (so a first use): the page is left while the
      // package is half fetched, after the player kept what it had, and the
      // next page goes on from there.
      const server = await bookServer(context, kind);
      const name = 'Extra';
      const file = `${name}.pak3d`;
      const bytes = randomBytes(3 << 20);
      const book = join(server.site, 'books', kBook);
      writeFileSync(join(book, 'files', file), bytes);
      const manifest = JSON.parse(readFileSync(join(book, 'manifest.json'), 'utf8'));
      manifest.push({ versions: 1, filetype: '2', abbrbook_name: name, ar_name: kBook, filesize: bytes.length,
                      sha256: createHash('sha256').update(bytes).digest('hex') });
      writeFileSync(join(book, 'manifest.json.new'), JSON.stringify(manifest));
      renameSync(join(book, 'manifest.json.new'), join(book, 'manifest.json'));
      const slow = await slowServer(server.origin, 300 * 1024, `/${file}`);
      try {
        const half = new RegExp(`^发现更新，正在下载第：${manifest.length}/${manifest.length}个文件 ([3-7]\\d)%$`);
        const first = await context.harness.openPlayer(context.browser, `${slow.origin}/index.html`);
        await first.waitFor(half, kBookTimeoutMs);
        // A periodic save (every 5 s) with part of the file, none under way.
        await new Promise((resolve) => setTimeout(resolve, 6000));
        await first.page.waitForFunction(() => !quandelleSaving && !quandelleSaveAgain);
        await first.page.close();

        const before = server.requests.length;
        const again = await context.harness.openPlayer(context.browser, `${slow.origin}/index.html`);
        await again.waitFor('scene ARTarget active', kBookTimeoutMs);
        await again.page.waitForFunction(() => !quandelleSaving && !quandelleSaveAgain);
        const requests = server.requests.slice(before);
        if (requests.some((r) => r.includes(`/files/${kBook}/${kBook}`)))
          throw new Error(`archives fetched before were fetched again:\n  ${requests.join('\n  ')}`);
        const ranges = requests.filter((r) => r.startsWith(`GET /pellowa/jsp/files/${kBook}/${file} `));
        const from = Number(/ bytes=(\d+)-/.exec(ranges[0] ?? '')?.[1] ?? 0);
        if (!(from > 0)) throw new Error(`the download began again:\n  ${ranges.join('\n  ')}`);
        console.log(`reload during a download: ${file} resumed from byte ${from} of ${bytes.length}`);
        const [row] = await record(again.page, file);
        if (JSON.stringify(row) !== '[1,1,1]') throw new Error(`${file}'s record is ${JSON.stringify(row)}`);
        const kept = await again.page.evaluate((file) => Array.from(FS.readFile(`/content/Data/PreSets/${file}`)), file);
        if (!Buffer.from(kept).equals(bytes)) throw new Error(`the placed ${file} is not the served one`);
        return again;
      } finally {
        slow.close();
      }
    },
  },
];

export const cases = kServerKinds.flatMap(casesOn);
