// The bridge under input it must survive: peers' bytes that are not UTF-8 in results. The
// process answers each with a text and keeps running.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import { launchApp } from './harness.mjs';

/**
 * A TCP server on 127.0.0.1 that greets every client with `greeting` and keeps the connection
 * open until the client goes.
 * @param {Buffer} greeting
 * @returns {Promise<{port: number, close: () => void}>}
 */
function greeter(greeting) {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
    socket.write(greeting);
    socket.resume();
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = /** @type {net.AddressInfo} */ (server.address());
      resolve({
        port,
        close: () => {
          for (const s of sockets) s.destroy();
          server.close();
        },
      });
    });
  });
}

describe('the bridge under hostile input', () => {
  /** @type {Awaited<ReturnType<typeof launchApp>>} */
  let app;
  /** @type {import('puppeteer-core').Page} */
  let main;
  before(async () => {
    app = await launchApp();
    main = await app.page('main');
  });
  after(() => app?.close());

  /** The process still runs and still answers commands. */
  async function assertAlive() {
    assert.equal(app.proc.exitCode, null, `the app exited:\n${app.output().slice(-2000)}`);
    assert.equal(app.proc.signalCode, null, `the app was killed:\n${app.output().slice(-2000)}`);
    assert.deepEqual(await app.invoke(main, 'local_is_dir', { paths: [] }), { ok: true, value: [] });
  }

  test('a server whose version line is not UTF-8 gives texts with U+FFFD, and the app lives on', async () => {
    // A version line the client refuses: its bytes come back in the client's error text.
    const peer = await greeter(Buffer.concat([Buffer.from('SSH-3.0-'), Buffer.from([0xff, 0xfe, 0x41, 0x0d, 0x0a])]));
    try {
      const server = { id: '', name: 'garbled', host: '127.0.0.1', port: peer.port, user: 'u', auth: 'agent' };
      const saved = await app.invoke(main, 'servers_save', { server });
      assert.equal(saved.ok, true, saved.error);
      const { id } = saved.value;

      const connect = await app.invoke(main, 'ssh_connect', { id });
      assert.equal(connect.ok, false);
      assert.match(connect.error, /SSH-3\.0-\uFFFD+A/);
      await assertAlive();

      // The status is a JSON result with the same text inside.
      const status = await app.invoke(main, 'server_status', { id });
      assert.equal(status.ok, true, status.error);
      assert.equal(status.value.online, true);
      assert.equal(status.value.oomCount, null);
      assert.match(status.value.error, /SSH-3\.0-\uFFFD+A/);
      await assertAlive();
      assert.deepEqual((await app.invoke(main, 'servers_list')).value, [{ ...server, id }]);
    } finally {
      peer.close();
    }
  });
});
