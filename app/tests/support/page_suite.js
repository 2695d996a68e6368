// The hooks of a test file or group: one browser, page server and tab for all its tests, and a
// check after each test that the page it opened threw nothing.
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';

import { startSuite } from './page_driver.js';

export function pageSuite(serverOptions) {
  let suite;
  let last = null;
  before(async () => {
    suite = await startSuite(serverOptions);
  });
  after(() => suite.close());
  afterEach(() => {
    if (last) {
      assert.deepEqual(last.errors, [], 'errors thrown in the page');
    }
    last = null;
  });
  return {
    async open(options) {
      last = await suite.open(options);
      return last;
    },
  };
}
