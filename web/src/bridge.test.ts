import { afterEach, describe, expect, it, vi } from 'vitest';

type BridgeModule = typeof import('./bridge');

class FakeChannel implements LumetraBridgeChannel {
    onmessage?: ((message: unknown) => void) | null;

    deliver(message: unknown): void {
        this.onmessage?.(message);
    }
}

// Stands in for the shell's object; call reads `this` the way a real bridge method may.
class FakeBridge implements LumetraBridge {
    readonly Channel = FakeChannel;
    readonly calls: { command: string; args: object | undefined }[] = [];
    answer: (command: string) => Promise<unknown> = () => Promise.resolve({ ok: null });

    call(command: string, args?: object): Promise<unknown> {
        this.calls.push({ command, args });
        return this.answer(command);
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
        fake.answer = (command) => Promise.resolve({ ok: command === 'snapshot' ? [{ id: 'a' }] : null });
        const bridge = await loadWith(fake);

        await expect(bridge.invoke('snapshot')).resolves.toEqual([{ id: 'a' }]);
        await bridge.invoke('execution_reply', { id: 'e1' });

        expect(fake.calls).toEqual([
            { command: 'snapshot', args: {} },
            { command: 'execution_reply', args: { id: 'e1' } },
        ]);
    });

    it.each([
        ['signedOut', { error: 'Connect your Lumetra workspace.', kind: 'signedOut' }, 'signedOut'],
        ['network', { error: 'Could not reach Lumetra.', kind: 'network' }, 'network'],
        ['an unknown kind', { error: 'Could not reach Lumetra.', kind: 'lost' }, 'failed'],
        ['no kind', { error: 'Could not reach Lumetra.' }, 'failed'],
    ])('rejects an answer with %s as a failure whose text is the sentence unchanged', async (_name, sent, kind) => {
        const fake = new FakeBridge();
        fake.answer = () => Promise.resolve(sent);
        const bridge = await loadWith(fake);

        const reason: unknown = await bridge.invoke('snapshot').catch((error: unknown) => error);

        expect(reason).toBeInstanceOf(bridge.CommandFailure);
        expect(reason).toMatchObject({ message: sent.error, kind });
        expect(String(reason)).toBe(sent.error);
        expect(bridge.failureText(reason)).toBe(sent.error);
    });

    // What the transport hands over when it loses a call: WebKit's reason, or a reply that is no envelope.
    it.each([
        ["a rejection with WebKit's own text", () => Promise.reject(new Error('Message reply was not sent'))],
        ['a rejection with no reason', () => Promise.reject(new Error(''))],
        ['a bare value', () => Promise.resolve('Message reply was not sent')],
        ['a reply of null', () => Promise.resolve(null)],
        ['an object that is no envelope', () => Promise.resolve({ result: [] })],
    ])("a lost call (%s) fails with our sentence, never the transport's text", async (_name, lost) => {
        const fake = new FakeBridge();
        fake.answer = lost;
        const bridge = await loadWith(fake);

        const reason: unknown = await bridge.invoke('snapshot').catch((error: unknown) => error);

        expect(reason).toBeInstanceOf(bridge.CommandFailure);
        expect(reason).toMatchObject({ message: 'Lumetra Desktop could not complete the request.', kind: 'failed' });
        expect(bridge.failureText(reason)).toBe('Lumetra Desktop could not complete the request.');
        expect([bridge.endsSession(reason), bridge.isNoRecord(reason)]).toEqual([false, false]);
    });

    it('lets an error raised on this side before anything is sent reach the caller as it is', async () => {
        const fake = new FakeBridge();
        fake.call = () => {
            throw new TypeError('Do not know how to serialize a BigInt');
        };
        const bridge = await loadWith(fake);

        const reason: unknown = await bridge.invoke('snapshot').catch((error: unknown) => error);

        expect(reason).toEqual(new TypeError('Do not know how to serialize a BigInt'));
    });

    it('keeps using the bridge taken at load after the global is replaced or removed', async () => {
        const original = new FakeBridge();
        const bridge = await loadWith(original);
        const impostor = new FakeBridge();

        installGlobal(impostor);
        await bridge.invoke('snapshot');
        Reflect.deleteProperty(window, 'lumetraBridge');
        await bridge.invoke('disconnect');

        expect(original.calls.map((call) => call.command)).toEqual(['snapshot', 'disconnect']);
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
        ['no Channel', { call: () => Promise.resolve({ ok: null }) }],
        ['call is not a function', { call: 'snapshot', Channel: FakeChannel }],
        ['only the older invoke', { invoke: () => Promise.resolve(null), Channel: FakeChannel }],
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

describe('what a failure means for the session', () => {
    // kind, ends the session (the frame locks), needs a new sign-in (the Private Room hands over), signed out
    it.each([
        ['signedOut', true, true, true],
        ['sessionExpired', true, true, false],
        ['sessionForbidden', true, false, false],
        ['invalidArgument', false, false, false],
        ['changed', false, false, false],
        ['network', false, false, false],
        ['service', false, false, false],
        ['storage', false, false, false],
        ['failed', false, false, false],
    ] as const)('%s: ends %s, sign in %s, signed out %s', async (kind, ends, signIn, signedOut) => {
        const bridge = await loadWith(new FakeBridge());
        const failure = new bridge.CommandFailure('Any sentence.', kind);

        expect([bridge.endsSession(failure), bridge.needsSignIn(failure), bridge.isSignedOut(failure)]).toEqual([
            ends,
            signIn,
            signedOut,
        ]);
    });

    it.each([
        ['a page error', new Error('Lumetra session expired. Connect again.')],
        ['a bare sentence', 'Connect your Lumetra workspace.'],
    ])('%s counts as no session failure, whatever its words', async (_name, reason) => {
        const bridge = await loadWith(new FakeBridge());

        expect([bridge.endsSession(reason), bridge.needsSignIn(reason), bridge.isSignedOut(reason)]).toEqual([
            false,
            false,
            false,
        ]);
    });
});
