// An HTTPS server that offers HTTP/2 through ALPN and still accepts HTTP/1.1, on 127.0.0.1.
//   node h2_server.js CERT.pem KEY.pem
// Prints {"port": P} on stdout and exits when stdin ends. Every answer is 200 with one
// Set-Cookie line and the body "version=<HTTP version the client spoke>".
'use strict';
const fs = require('fs');
const http2 = require('http2');

const [certPath, keyPath] = process.argv.slice(2);
const server = http2.createSecureServer(
  { cert: fs.readFileSync(certPath), key: fs.readFileSync(keyPath), allowHTTP1: true },
  (req, res) => {
    const body = 'version=' + req.httpVersion;
    res.setHeader('Set-Cookie', 'h2probe=1; path=/');
    res.setHeader('Content-Length', Buffer.byteLength(body));
    res.writeHead(200);
    res.end(body);
  });
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
