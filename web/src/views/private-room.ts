// The Private Room view: the shell's options handed to the crew conversation.
import type { Bridge, Channel } from '../bridge';
import { clearRoomMemory, renderPrivateRoom } from '../private-room';

export interface PrivateRoomOptions {
    bridge: Bridge;
    /** Text to put in the composer, handed over from Explore. */
    proposedText: string | null;
    /** False once another view was drawn or the page was locked; late results must then drop themselves. */
    isCurrent: () => boolean;
    /** Locks the page when the relay says the session has expired. */
    onExpired: () => void;
}

/**
 * A constructor for channels made by the bridge itself, so the shell recognises them when they are passed to a
 * command; the room sets the message handler after construction.
 */
function channelConstructor(bridge: Bridge): new () => Channel {
    return function makeChannel() {
        return bridge.createChannel(() => undefined);
    } as unknown as new () => Channel;
}

export function buildPrivateRoomView(container: HTMLElement, options: PrivateRoomOptions): void {
    renderPrivateRoom(container, {
        invoke: (command, args) => options.bridge.invoke(command, args),
        Channel: channelConstructor(options.bridge),
        proposedText: options.proposedText ?? undefined,
        isCurrent: options.isCurrent,
        onExpired: options.onExpired,
    });
}

/** Forgets the drafts and unsent messages kept in memory; a lock must leave nothing of them behind. */
export function clearPrivateRoomMemory(): void {
    clearRoomMemory();
}
