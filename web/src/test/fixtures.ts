import type { Execution } from '../commands';

/** A completed execution with every member set; `more` changes what a test is about. */
export function execution(more: Partial<Execution> = {}): Execution {
    return {
        id: 'exec-1',
        sessionId: 'space-1',
        turnId: 'turn-1',
        accountId: 'acct-1',
        title: 'Battery supply',
        status: 'completed',
        question: '',
        categories: [],
        report: '',
        artifact: null,
        ...more,
    };
}

/** An execution of research space `sessionId` with no title and no profile, as the overview tests group them. */
export function spaceExecution(id: string, sessionId: string, more: Partial<Execution> = {}): Execution {
    return execution({ id, sessionId, turnId: `turn-${id}`, accountId: null, title: '', ...more });
}
