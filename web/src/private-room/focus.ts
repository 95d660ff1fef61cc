// The room the Private Room opens on, kept on the device; an address of the page may name another (a click on a
// notification of that room's reply).
import { versionedKey, writeText } from '../device-storage';

export const FOCUS_KEY = versionedKey('lumetra-private-crew-focus', 1);

/** An agent identifier, ":" and a native session identifier, as the relay's rules allow them. */
const ROOM_KEY = /^[A-Za-z0-9][A-Za-z0-9_-]{0,63}:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** Makes the room named by the address's `room` parameter the one the Private Room opens on. */
export function focusRequestedRoom(search: string): void {
    const room = new URLSearchParams(search).get('room');
    if (room !== null && ROOM_KEY.test(room)) writeText(FOCUS_KEY, room);
}
