import type { Execution } from '../commands';

export function execution(id: string, sessionId: string, more: Partial<Execution> = {}): Execution {
    return {
        id,
        sessionId,
        turnId: `turn-${id}`,
        accountId: null,
        title: '',
        status: 'completed',
        question: '',
        categories: [],
        report: '',
        artifact: null,
        ...more,
    };
}
