import { afterEach, describe, expect, it, vi } from 'vitest';

type BridgeModule = typeof import('./bridge');

class FakeChannel implements LumetraBridgeChannel {
    onmessage?: ((message: unknown) => void) | null;

    deliver(message: unknown): void {
        this.onmessage?.(message);
    }
}

// Stands in for the shell's object; invoke reads `this` the way a real bridge method may.
class FakeBridge implements LumetraBridge {
    readonly Channel = FakeChannel;
    readonly calls: { command: string; args: object | undefined }[] = [];
    reply: (command: string) => Promise<unknown> = () => Promise.resolve(null);

    invoke(command: string, args?: object): Promise<unknown> {
        this.calls.push({ command, args });
        return this.reply(command);
    }
}

function installGlobal(value: unknown): void {
    Object.defineProperty(window, 'lumetraBridge', { value, configurable: true, writable: true });
}

async function loadWith(value: unknown): Promise<BridgeModule> {
    installGlobal(value);
    vi.resetModules();
    return import('./bridge');
}

afterEach(() => {
    Reflect.deleteProperty(window, 'lumetraBridge');
});

describe('invoke', () => {
    it('resolves with the result and passes the command and its arguments through', async () => {
        const fake = new FakeBridge();
        fake.reply = (command) => Promise.resolve(command === 'snapshot' ? [{ id: 'a' }] : null);
        const bridge = await loadWith(fake);

        await expect(bridge.invoke('snapshot')).resolves.toEqual([{ id: 'a' }]);
        await bridge.invoke('execution_reply', { id: 'e1' });

        expect(fake.calls).toEqual([
            { command: 'snapshot', args: {} },
            { command: 'execution_reply', args: { id: 'e1' } },
        ]);
    });

    it('rejects with the failure message string itself, which is shown unchanged', async () => {
        const fake = new FakeBridge();
        // The shell rejects with bare strings, not Error objects.
        // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors
        fake.reply = () => Promise.reject('Could not reach Lumetra.');
        const bridge = await loadWith(fake);

        const reason: unknown = await bridge.invoke('snapshot').catch((error: unknown) => error);

        expect(reason).toBe('Could not reach Lumetra.');
        expect(bridge.failureText(reason)).toBe('Could not reach Lumetra.');
    });

    it('keeps using the bridge taken at load after the global is replaced or removed', async () => {
        const original = new FakeBridge();
        const bridge = await loadWith(original);
        const impostor = new FakeBridge();

        installGlobal(impostor);
        await bridge.invoke('snapshot');
        Reflect.deleteProperty(window, 'lumetraBridge');
        await bridge.invoke('updates');

        expect(original.calls.map((call) => call.command)).toEqual(['snapshot', 'updates']);
        expect(impostor.calls).toEqual([]);
    });
});

describe('createChannel', () => {
    it('makes a shell channel that reaches the command as is and reports every notification', async () => {
        const fake = new FakeBridge();
        const bridge = await loadWith(fake);
        const onMessage = vi.fn<() => void>();

        const change = bridge.createChannel(onMessage);
        await bridge.invoke('updates', { change });

        const passed = (fake.calls[0]?.args as { change: unknown } | undefined)?.change;
        expect(passed).toBe(change);
        expect(passed).toBeInstanceOf(FakeChannel);
        (passed as FakeChannel).deliver(null);
        (passed as FakeChannel).deliver({ ignored: true });
        expect(onMessage).toHaveBeenCalledTimes(2);
        expect(onMessage.mock.calls).toEqual([[], []]);
    });
});

describe('without a usable bridge', () => {
    it.each([
        ['no global', undefined],
        ['no Channel', { invoke: () => Promise.resolve(null) }],
        ['invoke is not a function', { invoke: 'snapshot', Channel: FakeChannel }],
    ])('%s: loads quietly, then fails on first use', async (_name, value) => {
        const bridge = await loadWith(value);
        // A bridge that appears later is not picked up: it is taken at load only.
        installGlobal(new FakeBridge());

        const reason: unknown = await bridge.invoke('snapshot').catch((error: unknown) => error);

        expect(reason).toEqual(new Error('Lumetra bridge unavailable'));
        expect(bridge.failureText(reason)).toBe('Error: Lumetra bridge unavailable');
        expect(() => bridge.createChannel(() => undefined)).toThrow('Lumetra bridge unavailable');
    });
});
