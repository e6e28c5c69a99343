// A plain rosbridge client on the `ws` package: JSON out, messages in, awaited one by one.
import WebSocket from 'ws';

export function connect(url, options = {}) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, options);
    const received = [];
    const waiters = [];
    socket.on('message', (data, binary) => {
      const message = binary ? data : JSON.parse(data.toString());
      received.push(message);
      for (const waiter of [...waiters]) waiter();
    });
    socket.once('unexpected-response', (request, response) => {
      const error = new Error(`upgrade refused with ${response.statusCode}`);
      error.statusCode = response.statusCode;
      reject(error);
    });
    socket.once('error', reject);
    const closed = new Promise((done) => socket.once('close', (code) => done(code)));
    socket.once('open', () =>
      resolve({
        socket,
        closed,
        send: (message) => socket.send(typeof message === 'string' ? message : JSON.stringify(message)),
        // The first message received from now on, or already waiting, that `match` takes.
        next(match, what = 'a message', timeoutMs = 10000) {
          return new Promise((done, fail) => {
            const look = () => {
              const at = received.findIndex(match);
              if (at < 0) return false;
              const [message] = received.splice(at, 1);
              clearTimeout(timer);
              waiters.splice(waiters.indexOf(look), 1);
              done(message);
              return true;
            };
            const timer = setTimeout(() => {
              waiters.splice(waiters.indexOf(look), 1);
              fail(new Error(`timed out waiting for ${what}`));
            }, timeoutMs);
            waiters.push(look);
            look();
          });
        },
        forget: () => received.splice(0),
        close() {
          socket.close();
          return closed;
        },
      }),
    );
  });
}

export const isStatus = (message) => message.op === 'status';
export const isPublishOf = (topic) => (message) => message.op === 'publish' && message.topic === topic;
