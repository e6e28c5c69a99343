// https and wss with a certificate this test makes: from node trusting it,
// from chromium trusting it, and refused by those that do not.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { launch } from './browser.mjs';
import { connect, isPublishOf } from './client.mjs';
import { startRobot, startSimulator, waitFor } from './harness.mjs';

// A self-signed certificate for localhost and both loopbacks, and a key that is not its.
function makeCertificate(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'rovikd-tls-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const file = (name) => path.join(dir, name);
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-keyout', file('key.pem'), '-out', file('cert.pem'), '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1'], { stdio: 'ignore' });
  execFileSync('openssl', ['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-out', file('other-key.pem')], { stdio: 'ignore' });
  writeFileSync(file('not-a-certificate.pem'), 'hello\n');
  // What chromium's --ignore-certificate-errors-spki-list takes: the SHA-256 of the public key.
  const publicKey = execFileSync('openssl', ['x509', '-in', file('cert.pem'), '-noout', '-pubkey']);
  const der = execFileSync('openssl', ['pkey', '-pubin', '-outform', 'der'], { input: publicKey });
  const spki = execFileSync('openssl', ['dgst', '-sha256', '-binary'], { input: der }).toString('base64');
  return { cert: file('cert.pem'), key: file('key.pem'), otherKey: file('other-key.pem'),
    notCertificate: file('not-a-certificate.pem'), ca: readFileSync(file('cert.pem')), spki };
}

function get(url, options = {}) {
  return new Promise((resolve, reject) => {
    https.get(url, { agent: false, ...options }, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => (body += chunk));
      response.on('end', () => resolve({ status: response.statusCode, body }));
    }).on('error', reject);
  });
}

test('https and wss serve the console and rosbridge to a client that trusts the certificate', async (t) => {
  const tls = makeCertificate(t);
  const { simulator, rovikd } = await startRobot(t, ['--web-cert', tls.cert, '--web-key', tls.key]);
  assert.match(rovikd.url, /^https:\/\//);
  const page = await get(rovikd.url, { ca: tls.ca });
  assert.equal(page.status, 200);
  assert.match(page.body, /<html/i);
  // localhost names ::1 as well as 127.0.0.1; both are in the certificate.
  assert.equal((await get(rovikd.url.replace('127.0.0.1', 'localhost'), { ca: tls.ca })).status, 200);

  const client = await connect(rovikd.socketUrl, { ca: tls.ca });
  client.send({ op: 'subscribe', topic: '/odom' });
  await client.next(isPublishOf('/odom'), '/odom over wss');
  await client.close();

  // Not trusted, and not TLS at all: neither gets anything.
  await assert.rejects(get(rovikd.url), /self[- ]signed/);
  await assert.rejects(connect(rovikd.socketUrl), /self[- ]signed/);
  await assert.rejects(connect(rovikd.socketUrl.replace('wss:', 'ws:')));
  assert.ok(await simulator.stopped());
});

test('the token rules hold over https', async (t) => {
  const tls = makeCertificate(t);
  const token = 'a-token-over-tls-0123456789';
  const { rovikd } = await startRobot(t, ['--web', '0.0.0.0:0', '--web-token', token,
    '--web-cert', tls.cert, '--web-key', tls.key]);
  const bare = rovikd.url.replace(/\?.*/, '');
  // The certificate names 127.0.0.1, where 0.0.0.0 is reached too.
  const local = (url) => url.replace('0.0.0.0', '127.0.0.1');
  assert.equal((await get(local(bare), { ca: tls.ca })).status, 401);
  assert.equal((await get(local(rovikd.url), { ca: tls.ca })).status, 200);
  await assert.rejects(connect(local(rovikd.socketUrl), { ca: tls.ca, origin: 'http://127.0.0.1' }),
    (error) => error.statusCode === 403);
});

test('chromium trusting the certificate drives the robot from the console over https', async (t) => {
  const tls = makeCertificate(t);
  const { simulator, rovikd } = await startRobot(t, ['--web-cert', tls.cert, '--web-key', tls.key]);
  const browser = await launch(t, [`--ignore-certificate-errors-spki-list=${tls.spki}`]);
  const page = await browser.newPage();
  await page.goto(rovikd.url);
  await page.waitForSelector('#connection[data-state="open"]');
  const before = await simulator.pose();
  const forward = await page.waitForSelector('::-p-aria(Forward)');
  const box = await forward.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  try {
    await waitFor(async () => (await simulator.pose()).x > before.x + 0.05, 'the robot to drive 5 cm over wss');
  } finally {
    await page.mouse.up();
  }
  await waitFor(() => simulator.stopped(), 'the wheels to stop on release', 5000);

  // Without that trust chromium refuses the page.
  const untrusting = await launch(t);
  const refused = await untrusting.newPage();
  await assert.rejects(refused.goto(rovikd.url), /ERR_CERT/);
});

test('a certificate or key that does not load is a clear error at start (exit 2)', async (t) => {
  const tls = makeCertificate(t);
  const simulator = await startSimulator();
  t.after(() => simulator.close());
  const cases = [
    ['no such file', [tls.cert + '.missing', tls.key], /cannot use the certificate .*cert\.pem\.missing/],
    ['not a certificate', [tls.notCertificate, tls.key], /cannot use the certificate .*not-a-certificate\.pem/],
    ['not a key', [tls.cert, tls.notCertificate], /cannot use the key .*not-a-certificate\.pem/],
    ['another key', [tls.cert, tls.otherKey], /cannot use the key .*other-key\.pem: key values mismatch/],
  ];
  for (const [name, [cert, key], says] of cases) {
    const child = spawn(process.env.ROVIKD, ['--port', simulator.port, '--web', '0', '--web-cert', cert, '--web-key', key],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => (errors += chunk));
    const code = await new Promise((resolve) => child.once('exit', resolve));
    assert.equal(code, 2, `${name}: ${errors}`);
    assert.match(errors, says, name);
  }
});
