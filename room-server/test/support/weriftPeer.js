'use strict';

// A WebRTC endpoint in pure JavaScript (werift) that talks to the SFU the way a mediasoup
// client does: SDP built from the server's transport parameters, ICE-lite on the server side,
// everything on 127.0.0.1.
const { RTCPeerConnection, MediaStreamTrack, RtpPacket, RtpHeader } = require('werift');
const { waitFor } = require('./protooTestClient');

const OPUS_SILENCE = Buffer.from([0xf8, 0xff, 0xfe]);

function peerConnection() {
  return new RTCPeerConnection({
    iceServers: [],
    bundlePolicy: 'max-bundle',
    iceUseIpv6: false,
    iceInterfaceAddresses: { udp4: '127.0.0.1' },
    iceFilterCandidatePair: (pair) => pair.remoteCandidate.host === '127.0.0.1',
  });
}

function sha256Fingerprint(dtlsParameters) {
  return dtlsParameters.fingerprints.find((f) => f.algorithm === 'sha-256').value;
}

function candidateLines(iceCandidates) {
  return iceCandidates
    .filter((c) => c.protocol === 'udp')
    .map((c) => `a=candidate:${c.foundation} 1 udp ${c.priority} ${c.ip} ${c.port} typ host`);
}

// The session part of an SDP for the server's transport; `media` are its m-sections' lines.
function remoteSdp(params, mids, media) {
  return [
    'v=0', 'o=- 1 1 IN IP4 127.0.0.1', 's=-', 't=0 0', 'a=ice-lite',
    `a=group:BUNDLE ${mids.join(' ')}`, 'a=msid-semantic: WMS *',
    `a=fingerprint:sha-256 ${sha256Fingerprint(params.dtlsParameters)}`,
    ...media, '',
  ].join('\r\n');
}

function transportLines(params) {
  return [
    'c=IN IP4 127.0.0.1',
    `a=ice-ufrag:${params.iceParameters.usernameFragment}`,
    `a=ice-pwd:${params.iceParameters.password}`,
    ...candidateLines(params.iceCandidates),
    'a=end-of-candidates',
    'a=rtcp-mux',
    'a=rtcp-rsize',
  ];
}

function localFingerprints(sdp) {
  return [...sdp.matchAll(/a=fingerprint:(\S+) (\S+)/g)].map((m) => ({ algorithm: m[1], value: m[2] }));
}

function connectionStateReached(pc, state) {
  return waitFor(() => pc.connectionState === state, `connection state ${state}`, 15000);
}

// Sends Opus RTP packets on one send transport.
class WeriftSender {
  constructor(client, params) {
    this.client = client;
    this.params = params;
    this.pc = peerConnection();
    this.track = new MediaStreamTrack({ kind: 'audio' });
    this.transceiver = this.pc.addTransceiver(this.track, { direction: 'sendonly' });
    this.timer = null;
  }

  // "connectWebRtcTransport" and "produce" as a client's first produce does; answers the id.
  async produceOpus(appData) {
    const offer = await this.pc.createOffer();
    await this.pc.setLocalDescription(offer);
    const local = this.pc.localDescription.sdp;
    const mid = /a=mid:(\S+)/.exec(local)[1];
    this.payloadType = Number(/a=rtpmap:(\d+) opus\/48000\/2/i.exec(local)[1]);
    this.ssrc = this.transceiver.sender.ssrc;
    await this.pc.setRemoteDescription({
      type: 'answer',
      sdp: remoteSdp(this.params, [mid], [
        `m=audio 7 UDP/TLS/RTP/SAVPF ${this.payloadType}`,
        ...transportLines(this.params),
        'a=setup:passive', `a=mid:${mid}`, 'a=recvonly',
        `a=rtpmap:${this.payloadType} opus/48000/2`,
        `a=fmtp:${this.payloadType} minptime=10;useinbandfec=1`,
      ]),
    });
    await this.client.request('connectWebRtcTransport', {
      transportId: this.params.id,
      dtlsParameters: { role: 'client', fingerprints: localFingerprints(local) },
    });
    const { producerId } = await this.client.request('produce', {
      transportId: this.params.id,
      kind: 'audio',
      rtpParameters: {
        mid,
        codecs: [{
          mimeType: 'audio/opus', payloadType: this.payloadType, clockRate: 48000, channels: 2,
          parameters: { minptime: 10, useinbandfec: 1 }, rtcpFeedback: [],
        }],
        headerExtensions: [],
        encodings: [{ ssrc: this.ssrc }],
        rtcp: { cname: 'werift-test', reducedSize: true },
      },
      appData,
    });
    await connectionStateReached(this.pc, 'connected');
    return producerId;
  }

  // Sends a 20 ms Opus packet of silence every 20 ms until stop().
  startSending() {
    let sequenceNumber = 1;
    let timestamp = 0;
    this.timer = setInterval(() => {
      const header = new RtpHeader({
        payloadType: this.payloadType, ssrc: this.ssrc, sequenceNumber, timestamp, marker: false,
      });
      this.track.writeRtp(new RtpPacket(header, OPUS_SILENCE));
      sequenceNumber = (sequenceNumber + 1) & 0xffff;
      timestamp = (timestamp + 960) >>> 0;
    }, 20);
  }

  async close() {
    clearInterval(this.timer);
    await this.pc.close();
  }
}

// Receives the consumers of one receive transport, counting RTP packets per consumer.
class WeriftReceiver {
  constructor(client, params) {
    this.client = client;
    this.params = params;
    this.pc = peerConnection();
    this.packetsByMid = new Map();
    this.connected = false;
    this.pc.onTrack.subscribe((track) => {
      const transceiver = this.pc.getTransceivers().find((t) => t.receiver.track === track) ||
        this.pc.getTransceivers().find((t) => t.receiver.tracks && t.receiver.tracks.includes(track));
      const mid = transceiver ? transceiver.mid : '?';
      track.onReceiveRtp.subscribe(() => this.packetsByMid.set(mid, (this.packetsByMid.get(mid) || 0) + 1));
    });
  }

  // "consume" (paused, as the SDK asks), the SDP exchange, the first connect, then "resumeConsumer".
  async consume(producerId, rtpCapabilities, appData) {
    const reply = await this.client.request('consume', {
      producerId, transportId: this.params.id, rtpCapabilities, appData, paused: true,
    });
    const { rtpParameters } = reply;
    const codec = rtpParameters.codecs[0];
    const { ssrc } = rtpParameters.encodings[0];
    const { mid } = rtpParameters;
    await this.pc.setRemoteDescription({
      type: 'offer',
      sdp: remoteSdp(this.params, [mid], [
        `m=audio 7 UDP/TLS/RTP/SAVPF ${codec.payloadType}`,
        ...transportLines(this.params),
        'a=setup:actpass', `a=mid:${mid}`, 'a=sendonly',
        `a=rtpmap:${codec.payloadType} opus/48000/2`,
        `a=ssrc:${ssrc} cname:${rtpParameters.rtcp.cname}`,
        `a=ssrc:${ssrc} msid:stream-${mid} track-${mid}`,
        `a=msid:stream-${mid} track-${mid}`,
      ]),
    });
    const answer = await this.pc.createAnswer();
    await this.pc.setLocalDescription(answer);
    const local = this.pc.localDescription.sdp;
    if (!this.connected) {
      const setup = /a=setup:(\w+)/.exec(local)[1];
      await this.client.request('connectWebRtcTransport', {
        transportId: this.params.id,
        dtlsParameters: { role: setup === 'active' ? 'client' : 'server', fingerprints: localFingerprints(local) },
      });
      this.connected = true;
    }
    await this.client.request('resumeConsumer', { consumerId: reply.consumerId });
    // Closing a werift endpoint in mid-handshake leaves its DTLS retransmissions running.
    await connectionStateReached(this.pc, 'connected');
    return { ...reply, mid };
  }

  packetsFor(mid) {
    return this.packetsByMid.get(mid) || 0;
  }

  async close() {
    await this.pc.close();
  }
}

module.exports = { WeriftSender, WeriftReceiver };
