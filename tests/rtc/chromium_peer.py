#!/usr/bin/python3
# A headless Chromium peer for the engine's interop tests. Serves a page on 127.0.0.1, runs Chromium on it and
# relays SDP and getStats reports as JSON lines on stdin/stdout.
# Usage: chromium_peer.py send|receive|channels
#   send: the page offers its fake camera and microphone;
#   receive: the page answers our offer and decodes what we send;
#   channels: the page answers our offer, reports each data channel we open and echoes every message on it.
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

MODE = sys.argv[1]
state = {'remote': None}
lock = threading.Lock()

PAGE = r'''<!doctype html><html><body><script>
const mode = '%MODE%';
const post = (path, body) => fetch(path, {method: 'POST', body: JSON.stringify(body)});
const sleep = ms => new Promise(r => setTimeout(r, ms));
async function poll(path) {
  for (;;) { const r = await fetch(path); if (r.status === 200) return await r.text(); await sleep(100); }
}
async function gathered(pc) {
  if (pc.iceGatheringState === 'complete') return;
  await new Promise(r => { pc.addEventListener('icegatheringstatechange', () => {
    if (pc.iceGatheringState === 'complete') r(); }); setTimeout(r, 3000); });
}
async function report(pc) {
  for (;;) {
    const out = {};
    (await pc.getStats()).forEach(s => {
      if (s.type === 'transport') Object.assign(out, {dtlsState: s.dtlsState, srtpCipher: s.srtpCipher, dtlsRole: s.dtlsRole});
      if (s.type === 'inbound-rtp' && s.kind === 'video') Object.assign(out, {framesDecoded: s.framesDecoded || 0,
          packetsReceived: s.packetsReceived, keyFramesDecoded: s.keyFramesDecoded || 0,
          packetsLost: s.packetsLost || 0, nacksSent: s.nackCount || 0,
          retransmittedPacketsReceived: s.retransmittedPacketsReceived || 0});
      if (s.type === 'outbound-rtp' && s.kind === 'video') Object.assign(out, {packetsSent: s.packetsSent,
          pliCount: s.pliCount, nackCount: s.nackCount});
      if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded' &&
          s.availableOutgoingBitrate !== undefined) out.availableOutgoingBitrate = s.availableOutgoingBitrate;
    });
    out.connectionState = pc.connectionState;
    await post('/report', out);
    await sleep(300);
  }
}
function watch(ch) {
  ch.binaryType = 'arraybuffer';
  const opened = () => {
    post('/report', {channel: {label: ch.label, ordered: ch.ordered, maxRetransmits: ch.maxRetransmits,
                               maxPacketLifeTime: ch.maxPacketLifeTime, protocol: ch.protocol, id: ch.id}});
    ch.send('hello on ' + ch.label);
  };
  ch.onmessage = ev => ch.send(ev.data);
  if (ch.readyState === 'open') opened(); else ch.onopen = opened;
}
(async () => {
  try {
    // In a loopback-only namespace Chromium gathers no candidate before media access was granted.
    const stream = await navigator.mediaDevices.getUserMedia({video: true, audio: true});
    const pc = new RTCPeerConnection();
    if (mode === 'send') {
      for (const t of stream.getTracks()) pc.addTransceiver(t, {direction: 'sendonly'});
      await pc.setLocalDescription(await pc.createOffer());
      await gathered(pc);
      await post('/sdp', {type: 'offer', sdp: pc.localDescription.sdp});
      await pc.setRemoteDescription({type: 'answer', sdp: await poll('/remote')});
    } else {
      stream.getTracks().forEach(t => t.stop());
      pc.ondatachannel = ev => watch(ev.channel);
      await pc.setRemoteDescription({type: 'offer', sdp: await poll('/remote')});
      await pc.setLocalDescription(await pc.createAnswer());
      await gathered(pc);
      await post('/sdp', {type: 'answer', sdp: pc.localDescription.sdp});
    }
    report(pc);
  } catch (e) { post('/report', {error: String(e)}); }
})();
</script></body></html>'''.replace('%MODE%', MODE)


def say(msg):
    with lock:
        sys.stdout.write(json.dumps(msg) + '\n')
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, code, body=b'', kind='text/plain'):
        self.send_response(code)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == '/':
            self.reply(200, PAGE.encode(), 'text/html')
        elif self.path == '/remote':
            sdp = state['remote']
            self.reply(200, sdp.encode()) if sdp else self.reply(204)
        else:
            self.reply(404)

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers['Content-Length'])))
        if self.path == '/sdp':
            say(body)
        elif self.path == '/report':
            say({'type': 'report', **body})
        self.reply(200)


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
profile = tempfile.mkdtemp(prefix='zorvane-chromium-')
chromium = subprocess.Popen(
    ['/usr/bin/chromium', '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
     '--disable-background-networking', '--disable-component-update', '--disable-sync',
     '--user-data-dir=' + profile, '--allow-loopback-in-peer-connection',
     '--disable-features=WebRtcHideLocalIpsWithMdns', '--use-fake-ui-for-media-stream',
     '--use-fake-device-for-media-stream', 'http://127.0.0.1:%d/' % server.server_address[1]],
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    for line in sys.stdin:
        msg = json.loads(line)
        if msg.get('type') in ('offer', 'answer'):
            state['remote'] = msg['sdp']
finally:
    chromium.terminate()
    try:
        chromium.wait(5)
    except subprocess.TimeoutExpired:
        chromium.kill()
    server.shutdown()
    shutil.rmtree(profile, ignore_errors=True)
