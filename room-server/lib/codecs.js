'use strict';

// The router codecs the server can offer, by the names used on the command line.
const CODECS = {
  opus: { kind: 'audio', mimeType: 'audio/opus', clockRate: 48000, channels: 2 },
  VP8: { kind: 'video', mimeType: 'video/VP8', clockRate: 90000, parameters: { 'x-google-start-bitrate': 1000 } },
  VP9: {
    kind: 'video', mimeType: 'video/VP9', clockRate: 90000,
    parameters: { 'profile-id': 0, 'x-google-start-bitrate': 1000 },
  },
  H264: {
    kind: 'video', mimeType: 'video/H264', clockRate: 90000,
    parameters: {
      'packetization-mode': 1, 'profile-level-id': '42e01f',
      'level-asymmetry-allowed': 1, 'x-google-start-bitrate': 1000,
    },
  },
};

const DEFAULT_CODECS = ['opus', 'VP8', 'VP9', 'H264'];

function findCodecName(name) {
  return Object.keys(CODECS).find((known) => known.toLowerCase() === name.toLowerCase());
}

// Turns names like "opus,VP8" into mediasoup's media codec list; throws on an unknown name.
function mediaCodecsFor(names) {
  return names.map((name) => {
    const known = findCodecName(name);
    if (!known) throw new Error(`unknown codec "${name}" (known: ${Object.keys(CODECS).join(', ')})`);
    return CODECS[known];
  });
}

module.exports = { DEFAULT_CODECS, mediaCodecsFor };
