import { afterEach, describe, expect, it, vi } from 'vitest';
import { RoomMemory, UNSENT_TEXT_KEY } from './private-room/memory';
import { typeInto } from './test/dom';
import { keepTypedText } from './typed-text';

afterEach(() => {
    localStorage.clear();
});

function form(): { question: HTMLInputElement; main: HTMLTextAreaElement } {
    return { question: document.createElement('input'), main: document.createElement('textarea') };
}

describe('typed text across a reload', () => {
    it('gives a form drawn again for the same context what was typed, and another context nothing', () => {
        const first = form();
        first.main.value = 'The proposed text';
        keepTypedText('composer/1', 'ask:e1', first);
        typeInto(first.question, 'Why do they drift?');
        typeInto(first.main, 'My own words');

        const again = form();
        keepTypedText('composer/1', 'ask:e1', again);
        expect([again.question.value, again.main.value]).toEqual(['Why do they drift?', 'My own words']);

        const other = form();
        other.main.value = 'Another proposal';
        keepTypedText('composer/1', 'ask:e2', other);
        expect([other.question.value, other.main.value]).toEqual(['', 'Another proposal']);
    });

    it('keeps what was typed in the page when the device refuses to store it', () => {
        vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
            throw new DOMException('full', 'QuotaExceededError');
        });
        const fields = form();
        keepTypedText('composer/1', 'ask:e1', fields);
        typeInto(fields.main, 'Still here');
        expect(fields.main.value).toBe('Still here');
    });

    it('keeps a crew room’s unsent text for the next page, and a lock forgets it on the device too', () => {
        new RoomMemory().drafts.set('quill', 'Half a message');
        const reloaded = new RoomMemory();
        expect(reloaded.drafts.get('quill')).toBe('Half a message');

        reloaded.clear();
        expect([new RoomMemory().drafts.get('quill'), localStorage.getItem(UNSENT_TEXT_KEY)]).toEqual([
            undefined,
            null,
        ]);
    });
});
