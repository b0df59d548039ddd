// Fausse distribution météo sur 127.0.0.1 : sert « /weather/v1/<clé> » depuis une table en
// mémoire, avec les plages d'octets, et note chaque requête.
import http from 'node:http';

export async function startWeatherDistribution(files) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const key = decodeURIComponent(url.pathname.replace(/^\/weather\/v1\//, ''));
    requests.push({ key, range: req.headers.range ?? null });
    const body = files.get(key);
    if (!url.pathname.startsWith('/weather/v1/') || !body) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('absent');
      return;
    }
    const type = key.endsWith('.json') ? 'application/json' : 'application/octet-stream';
    const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
    if (!m) {
      res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length, 'Accept-Ranges': 'bytes', ETag: '"w1"' });
      res.end(body);
      return;
    }
    const start = Number(m[1]);
    const end = Math.min(body.length - 1, m[2] ? Number(m[2]) : body.length - 1);
    if (start >= body.length) {
      res.writeHead(416, { 'Content-Range': `bytes */${body.length}` });
      res.end();
      return;
    }
    res.writeHead(206, { 'Content-Type': type, 'Content-Length': end - start + 1, 'Content-Range': `bytes ${start}-${end}/${body.length}`, 'Accept-Ranges': 'bytes', ETag: '"w1"' });
    res.end(body.subarray(start, end + 1));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    weatherBase: `${base}/weather/v1`,
    requests,
    close: () => new Promise((r) => server.close(r)),
  };
}
