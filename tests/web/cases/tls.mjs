// The player served over https by `quandelle serve --tls-cert --tls-key`, as
// a phone needs it for its camera: a certificate for 127.0.0.1 made with
// openssl for the test, a browser of its own told to accept that one key
// (the phone would trust the certificate's authority instead), and the page
// a secure, cross-origin isolated context whose player starts and draws.
import { execFileSync } from 'node:child_process';
import { X509Certificate, createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function makeCertificate(folder) {
  const [cert, key] = [join(folder, 'server.pem'), join(folder, 'server.key')];
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
                           '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key,
                           '-out', cert], { stdio: 'ignore' });
  const spki = new X509Certificate(readFileSync(cert)).publicKey.export({ type: 'spki', format: 'der' });
  return { cert, key, spki: createHash('sha256').update(spki).digest('base64') };
}

export const cases = [
  {
    name: 'https',
    async run({ quandelle, webDir, harness }) {
      const scratch = mkdtempSync(join(tmpdir(), 'quandelle-tls-'));
      const { cert, key, spki } = makeCertificate(scratch);
      const server = await harness.startServer(quandelle, join(webDir, 'site'), webDir,
                                             ['--tls-cert', cert, '--tls-key', key]);
      const browser = await harness.launchBrowser([`--ignore-certificate-errors-spki-list=${spki}`]);
      try {
        if (!server.origin.startsWith('https://')) throw new Error(`the server is at ${server.origin}`);
        const player = await harness.openPlayer(browser, `${server.origin}/index.html?camera=none`);
        await player.waitFor('scene Start active');
        const page = await player.page.evaluate(() => ({ secure: isSecureContext, isolated: crossOriginIsolated,
                                                         protocol: location.protocol }));
        if (!page.secure || !page.isolated || page.protocol !== 'https:')
          throw new Error(`the page is ${JSON.stringify(page)}`);
        await harness.frames(player.page, 5);
        await harness.expectPicture(player.page, 'the start scene over https', 'reference/start/frame-000005.png');
        harness.expectNoErrors(player);
      } finally {
        await browser.close();
        server.stop();
        rmSync(scratch, { recursive: true, force: true });
      }
    },
  },
];
