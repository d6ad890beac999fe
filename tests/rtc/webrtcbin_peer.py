#!/usr/bin/python3
# A webrtcbin peer for the engine's interop tests: SDP and candidates as JSON lines on stdin/stdout.
# Usage: webrtcbin_peer.py offer|answer|channels-offer|channels-answer
#   offer/answer: VP8 video, webrtcbin offers or answers;
#   channels-offer: no media, webrtcbin opens "control" and "control-lossy" and offers;
#   channels-answer: webrtcbin answers and takes the channels the offerer opens.
#   In every mode each data channel message is echoed back on its channel.
import json
import sys

import gi

gi.require_version('Gst', '1.0')
gi.require_version('GstWebRTC', '1.0')
gi.require_version('GstSdp', '1.0')
from gi.repository import GLib, Gst, GstSdp, GstWebRTC  # noqa: E402

MODE = sys.argv[1]
Gst.init(None)


def say(**msg):
    sys.stdout.write(json.dumps(msg) + '\n')
    sys.stdout.flush()


if MODE.startswith('channels'):
    # A lone element does not make a pipeline in parse_launch.
    pipeline = Gst.Pipeline.new('p')
    webrtc = Gst.ElementFactory.make('webrtcbin', 'w')
    webrtc.props.bundle_policy = GstWebRTC.WebRTCBundlePolicy.MAX_BUNDLE
    pipeline.add(webrtc)
else:
    pipeline = Gst.parse_launch(
        'webrtcbin name=w bundle-policy=max-bundle '
        'videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! '
        'vp8enc deadline=1 keyframe-max-dist=30 ! rtpvp8pay pt=96 mtu=1100 ! '
        'application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! w.')
    webrtc = pipeline.get_by_name('w')
# Kept for the whole run: the property getter drops a reference it does not own.
ice = webrtc.props.ice_agent
ice.props.ice_tcp = False
ice.emit('add-local-ip-address', '127.0.0.1')

frames = {'count': 0}
replies = []  # promise replies stay alive while their values are used
channels = []  # the data channels, kept alive for their signal handlers


def on_frame(pad, info):
    frames['count'] += 1
    return Gst.PadProbeReturn.OK


def on_pad_added(_, pad):
    if pad.direction != Gst.PadDirection.SRC:
        return
    bin_ = Gst.parse_bin_from_description('queue ! rtpvp8depay ! vp8dec ! fakesink name=sink sync=false', True)
    pipeline.add(bin_)
    bin_.sync_state_with_parent()
    pad.link(bin_.get_static_pad('sink'))
    bin_.get_by_name('sink').get_static_pad('sink').add_probe(Gst.PadProbeType.BUFFER, on_frame)


def on_candidate(_, mline, candidate):
    say(type='candidate', mline=mline, candidate=candidate)


def set_local(desc, kind):
    text = desc.sdp.as_text()  # set-local-description takes the description
    webrtc.emit('set-local-description', desc, Gst.Promise.new())
    say(type=kind, sdp=text)


def on_offer_created(promise, _):
    reply = promise.get_reply()
    replies.append(reply)
    set_local(reply.get_value('offer'), 'offer')


def on_channel_open(channel):
    say(type='channel', label=channel.props.label, ordered=channel.props.ordered,
        maxRetransmits=channel.props.max_retransmits, protocol=channel.props.protocol, id=channel.props.id)


def on_string(channel, text):
    channel.emit('send-string', text)


def on_data(channel, data):
    channel.emit('send-data', data)


def watch_channel(channel):
    channels.append(channel)
    channel.connect('on-open', on_channel_open)
    channel.connect('on-message-string', on_string)
    channel.connect('on-message-data', on_data)
    if int(channel.props.ready_state) == int(GstWebRTC.WebRTCDataChannelState.OPEN):
        on_channel_open(channel)


def on_data_channel(_, channel):
    watch_channel(channel)


def create_offer():
    webrtc.emit('create-offer', None, Gst.Promise.new_with_change_func(on_offer_created, None))
    return False


def on_negotiation_needed(_):
    # With channels the offer waits for both of them (below): an earlier one may have no m-line at all.
    if MODE == 'offer':
        create_offer()


def on_answer_created(promise, _):
    reply = promise.get_reply()
    replies.append(reply)
    set_local(reply.get_value('answer'), 'answer')


def on_remote_offer_set(promise, _):
    webrtc.emit('create-answer', None, Gst.Promise.new_with_change_func(on_answer_created, None))


def description(kind, text):
    _, msg = GstSdp.SDPMessage.new()
    GstSdp.sdp_message_parse_buffer(text.encode(), msg)
    t = GstWebRTC.WebRTCSDPType.OFFER if kind == 'offer' else GstWebRTC.WebRTCSDPType.ANSWER
    return GstWebRTC.WebRTCSessionDescription.new(t, msg)


def on_stdin(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    msg = json.loads(line)
    if msg['type'] == 'offer':
        webrtc.emit('set-remote-description', description('offer', msg['sdp']),
                    Gst.Promise.new_with_change_func(on_remote_offer_set, None))
    elif msg['type'] == 'answer':
        webrtc.emit('set-remote-description', description('answer', msg['sdp']), Gst.Promise.new())
    elif msg['type'] == 'candidate':
        webrtc.emit('add-ice-candidate', msg.get('mline', 0), msg['candidate'])
    return True


def report():
    say(type='report', frames=frames['count'], ice=int(webrtc.props.ice_connection_state),
        connection=int(webrtc.props.connection_state))
    return True


webrtc.connect('on-negotiation-needed', on_negotiation_needed)
webrtc.connect('on-ice-candidate', on_candidate)
webrtc.connect('pad-added', on_pad_added)
webrtc.connect('on-data-channel', on_data_channel)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_stdin)
GLib.timeout_add(250, report)
pipeline.set_state(Gst.State.PLAYING)
if MODE == 'channels-offer':
    watch_channel(webrtc.emit('create-data-channel', 'control', None))
    watch_channel(webrtc.emit('create-data-channel', 'control-lossy', Gst.Structure.new_from_string(
        'options,ordered=(boolean)false,max-retransmits=(int)0')))
    GLib.idle_add(create_offer)
try:
    loop.run()
finally:
    pipeline.set_state(Gst.State.NULL)
