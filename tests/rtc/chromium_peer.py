#!/usr/bin/python3
# A headless Chromium peer for the interop tests. Serves a page on 127.0.0.1, runs Chromium on it and relays SDP
# and getStats reports as JSON lines on stdin/stdout.
# Usage: chromium_peer.py send|receive|channels
#        chromium_peer.py room-viewer|room-host ws://127.0.0.1:PORT ROOM
#   send: the page offers its fake camera and microphone;
#   receive: the page answers our offer and decodes what we send;
#   channels: the page answers our offer, reports each data channel we open and echoes every message on it;
#   room-viewer: the page joins the room server's room as a member, watches its first stream through the relay and
#     decodes it;
#   room-host: the page joins, publishes its fake camera in three simulcast encodings (rids 720/360/180) and
#     microphone, and sends them to the relay.
#   In both room modes the page's media goes through a UDP shim here that can drop a share of the RTP either way.
#   In the room modes each line out is an event {"ev": ...}: "server" (every message the server sent), "stats"
#   (getStats, every 300 ms), "channel_open", "control" (a data channel message, in hex), "error", "dropped".
#   Lines in: {"type":"command","cmd":"set_layer","max_height":H|null}, {"type":"command","cmd":"control",
#   "label":"control"|"control-lossy","hex":"..."}, {"type":"drop","rate":P,"towards":"page"|"relay"} (the shim's
#   share of RTP dropped that way; towards the page when not said).
import http.server
import json
import os
import random
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

MODE = sys.argv[1]
ROOM_MODE = MODE.startswith('room-')
state = {'remote': None, 'commands': []}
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

ROOM_PAGE = r'''<!doctype html><html><body><script>
const mode = '%MODE%', server = '%SERVER%', room = '%ROOM%';
const host = mode === 'room-host';
// The rungs the page publishes, top first, as the room protocol describes them.
const LAYERS = [{rid: '720', width: 1280, height: 720, kbps: 2000}, {rid: '360', width: 640, height: 360, kbps: 600},
                {rid: '180', width: 320, height: 180, kbps: 150}];
const post = (path, body) => fetch(path, {method: 'POST', body: typeof body === 'string' ? body : JSON.stringify(body)});
const say = ev => post('/event', ev);
const sleep = ms => new Promise(r => setTimeout(r, ms));
const hex = buf => Array.from(new Uint8Array(buf), b => b.toString(16).padStart(2, '0')).join('');
const unhex = s => new Uint8Array((s.match(/../g) || []).map(h => parseInt(h, 16)));
let ws, pc = null, session = null, stream = null, epoch = null, connectedSaid = false;
const channels = {};
const send = m => ws.send(JSON.stringify(m));
async function gathered(pc) {
  if (pc.iceGatheringState === 'complete') return;
  await new Promise(r => { pc.addEventListener('icegatheringstatechange', () => {
    if (pc.iceGatheringState === 'complete') r(); }); setTimeout(r, 3000); });
}
function watchChannel(ch) {
  ch.binaryType = 'arraybuffer';
  ch.onopen = () => say({ev: 'channel_open', label: ch.label});
  ch.onmessage = ev => say({ev: 'control', label: ch.label,
                            hex: typeof ev.data === 'string' ? null : hex(ev.data)});
}
async function openLeg() {
  // In a loopback-only namespace Chromium gathers no candidate before media access was granted.
  const media = await navigator.mediaDevices.getUserMedia(
      host ? {video: {width: 1280, height: 720, frameRate: 30}, audio: true} : {video: true, audio: true});
  pc = new RTCPeerConnection();
  if (host) {
    const [video] = media.getVideoTracks();
    // Keep each encoding at its size when the machine is busy: frames are dropped instead.
    video.contentHint = 'detail';
    const sender = pc.addTransceiver(video, {direction: 'sendonly', sendEncodings: LAYERS.map((l, i) => ({
      rid: l.rid, scaleResolutionDownBy: 2 ** i, maxBitrate: l.kbps * 1000}))});
    // VP8 only (with its RTX), so every encoding is one the other side decodes in software here.
    sender.setCodecPreferences(RTCRtpReceiver.getCapabilities('video').codecs.filter(
        c => c.mimeType === 'video/VP8' || c.mimeType === 'video/rtx'));
    pc.addTransceiver(media.getAudioTracks()[0], {direction: 'sendonly'});
  } else {
    media.getTracks().forEach(t => t.stop());
    pc.addTransceiver('video', {direction: 'recvonly'});
    pc.addTransceiver('audio', {direction: 'recvonly'});
  }
  for (const [label, options] of [['control', {}], ['control-lossy', {ordered: false, maxRetransmits: 0}]]) {
    channels[label] = pc.createDataChannel(label, options);
    watchChannel(channels[label]);
  }
  await pc.setLocalDescription(await pc.createOffer());
  await gathered(pc);
  const sdp = await (await post('/offer', pc.localDescription.sdp)).text();
  send(host ? {type: 'offer', stream: session, sdp} : {type: 'offer', watch_attempt: 1, stream, sdp});
  report();
}
async function report() {
  for (;;) {
    const out = {ev: 'stats', connectionState: pc.connectionState, outbound: []};
    (await pc.getStats()).forEach(s => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') out.inbound = {framesDecoded: s.framesDecoded || 0,
          frameWidth: s.frameWidth || 0, frameHeight: s.frameHeight || 0, packetsReceived: s.packetsReceived || 0,
          packetsLost: s.packetsLost || 0, nackCount: s.nackCount || 0, pliCount: s.pliCount || 0,
          keyFramesDecoded: s.keyFramesDecoded || 0, retransmittedPacketsReceived: s.retransmittedPacketsReceived || 0};
      if (s.type === 'outbound-rtp' && s.kind === 'video') out.outbound.push({rid: s.rid, frameWidth: s.frameWidth || 0,
          framesEncoded: s.framesEncoded || 0, packetsSent: s.packetsSent || 0,
          nackCount: s.nackCount || 0, retransmittedPacketsSent: s.retransmittedPacketsSent || 0,
          qualityLimitationReason: s.qualityLimitationReason});
    });
    const media = host ? out.outbound.some(o => o.packetsSent > 0) : (out.inbound || {}).framesDecoded > 0;
    if (media && !connectedSaid) {
      connectedSaid = true;
      send({type: 'route_connected', stream: host ? session : stream, epoch});
    }
    await say(out);
    await sleep(300);
  }
}
function watch(id) {
  stream = id;
  send({type: 'watch', watch_attempt: 1, stream});
}
async function onServer(m) {
  if (m.type === 'joined') {
    session = m.session_id;
    send({type: 'enable_reception_updates'});
    send({type: 'enable_remote_control'});
    if (host) send({type: 'publish', layers: LAYERS});
    else if (m.streams.length) watch(m.streams[0]);
  } else if (m.type === 'stream_started' && !host && stream === null) {
    watch(m.stream);
  } else if (m.type === 'route' && m.mode === 'sfu' && !pc) {
    epoch = m.epoch;
    await openLeg();
  } else if (m.type === 'answer' && pc) {
    const sdp = await (await post('/answer', m.sdp)).text();
    await pc.setRemoteDescription({type: 'answer', sdp});
    say({ev: 'answer_accepted'});
  }
}
async function commands() {
  for (;;) {
    const r = await fetch('/command');
    if (r.status !== 200) { await sleep(100); continue; }
    const c = await r.json();
    if (c.cmd === 'set_layer') {
      send(c.max_height === null ? {type: 'set_layer', stream} : {type: 'set_layer', stream, max_height: c.max_height});
    } else if (c.cmd === 'control') {
      channels[c.label].send(unhex(c.hex));
    }
  }
}
(async () => {
  try {
    ws = new WebSocket(server + '/ws');
    let chain = Promise.resolve();
    ws.onmessage = ev => {
      const m = JSON.parse(ev.data);
      say({ev: 'server', type: m.type, msg: m});
      // One at a time, in order: an answer must not overtake the offer it answers.
      chain = chain.then(() => onServer(m)).catch(e => say({ev: 'error', error: String(e)}));
    };
    ws.onclose = ev => say({ev: 'closed', code: ev.code});
    await new Promise((ok, fail) => { ws.onopen = ok; ws.onerror = () => fail(new Error('websocket')); });
    send({type: 'join', room_id: room, route: host ? 'sfu' : 'auto', name: 'Chromium', platform: 'linux',
          version: '0.8.4'});
    commands();
  } catch (e) { say({ev: 'error', error: String(e)}); }
})();
</script></body></html>'''


def is_rtp(data):
    return len(data) >= 12 and 128 <= data[0] <= 191 and not 192 <= data[1] <= 223


def big_buffer(sock):
    # Room for the relay's burst while this process is not scheduled: a full buffer is loss loopback never has.
    try:
        sock.setsockopt(socket.SOL_SOCKET, 33, 4 << 20)  # SO_RCVBUFFORCE, past rmem_max when allowed
    except OSError:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)


class Shim:
    """A UDP relay between the page and the media relay: the page sends to `near`, the relay sees `far`.
    RTP is dropped at `rate[towards]`, "page" or "relay"; STUN, DTLS and RTCP always pass."""

    def __init__(self):
        self.near = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.far = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for s in (self.near, self.far):
            big_buffer(s)
            s.bind(('127.0.0.1', 0))
        self.upstream = None
        self.page = None
        self.rate = {'page': 0.0, 'relay': 0.0}
        self.dropped = 0
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            ready, _, _ = select.select([self.near, self.far], [], [], 0.5)
            if self.near in ready:
                data, self.page = self.near.recvfrom(65536)
                if self.upstream and not self.drops(data, 'relay'):
                    self.far.sendto(data, self.upstream)
            if self.far in ready:
                data, _ = self.far.recvfrom(65536)
                if self.page and not self.drops(data, 'page'):
                    self.near.sendto(data, self.page)

    def drops(self, data, towards):
        if self.rate[towards] <= 0 or not is_rtp(data) or random.random() >= self.rate[towards]:
            return False
        self.dropped += 1
        if self.dropped % 20 == 0:
            say({'ev': 'dropped', 'count': self.dropped})
        return True

    def route_answer(self, sdp):
        """The relay's answer with its IPv4 host candidate moved to the shim; others left out."""
        out = []
        for line in sdp.split('\r\n'):
            m = re.match(r'a=candidate:\S+ \d+ udp \d+ (\S+) (\d+) typ host', line, re.IGNORECASE)
            if m:
                address = (m.group(1), int(m.group(2)))
                if ':' in address[0]:
                    continue
                self.upstream = self.upstream or address
                if address != self.upstream:
                    continue
                line = line.replace(' %s %d ' % address, ' 127.0.0.1 %d ' % self.near.getsockname()[1], 1)
            out.append(line)
        return '\r\n'.join(out)


def strip_candidates(sdp):
    # The relay learns the page's address from the checks it gets, which all come through the shim.
    return '\r\n'.join(l for l in sdp.split('\r\n') if not l.startswith('a=candidate:'))


shim = Shim() if ROOM_MODE else None
if ROOM_MODE:
    PAGE = ROOM_PAGE.replace('%MODE%', MODE).replace('%SERVER%', sys.argv[2]).replace('%ROOM%', sys.argv[3])



def say(msg):
    with lock:
        try:
            sys.stdout.write(json.dumps(msg) + '\n')
            sys.stdout.flush()
        except BrokenPipeError:
            pass  # the test already left; the page's last reports have no reader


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
        elif self.path == '/command':
            with lock:
                command = state['commands'].pop(0) if state['commands'] else None
            self.reply(200, json.dumps(command).encode(), 'application/json') if command else self.reply(204)
        else:
            self.reply(404)

    def do_POST(self):
        text = self.rfile.read(int(self.headers['Content-Length'])).decode()
        if self.path == '/offer':
            self.reply(200, (strip_candidates(text) if shim else text).encode())
            return
        if self.path == '/answer':
            self.reply(200, (shim.route_answer(text) if shim else text).encode())
            return
        body = json.loads(text)
        if self.path == '/event':
            say(body)
        elif self.path == '/sdp':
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
        elif msg.get('type') == 'command':
            with lock:
                state['commands'].append(msg)
        elif msg.get('type') == 'drop' and shim:
            shim.rate[msg.get('towards', 'page')] = float(msg['rate'])
finally:
    chromium.terminate()
    try:
        chromium.wait(5)
    except subprocess.TimeoutExpired:
        chromium.kill()
    server.shutdown()
    shutil.rmtree(profile, ignore_errors=True)
