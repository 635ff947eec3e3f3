// Run before the player's runtime starts: the folders the player keeps
// between visits (the content root with its books and download records, the
// data folder with the preferences) are IndexedDB file systems, loaded from
// the browser's store before main starts and without holding up the page:
// the runtime waits for the load as for any other of its dependencies.
// quandelleSave keeps them again (see platform/web/storage.h).
var quandelleKept = ['/content', '/data'];
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  quandelleKept.forEach(function (folder) {
    FS.mkdir(folder);
    FS.mount(IDBFS, {}, folder);
  });
  addRunDependency('quandelle-storage');
  FS.syncfs(true, function (error) {
    if (error) console.error('ERROR: web: the kept files could not be loaded from IndexedDB: ' + error);
    removeRunDependency('quandelle-storage');
  });
});

// One save at a time: a save asked for while one is under way runs once it
// has ended, so that the store ends with the files as they are last. A save
// fails with a file system error when a file it listed is gone before it
// read it (a download renamed or removed it meanwhile): the folders changed
// under it, and it is made again a moment later, as long as they keep
// changing (a download's unpacking, longer on a slow machine), and said
// after 10 s of such failures in a row. A browser without the store (a
// private window of some) fails every save otherwise, and that is said once.
var quandelleSaving = false;
var quandelleSaveAgain = false;
var quandelleSaveFailed = false;
var quandelleSaveChanged = 0;
var quandelleSaveRetryMs = 100;
var quandelleSaveRetries = 100;
function quandelleSave() {
  if (quandelleSaving) {
    quandelleSaveAgain = true;
    return;
  }
  quandelleSaving = true;
  FS.syncfs(false, function (error) {
    var changed = error instanceof FS.ErrnoError;
    quandelleSaveChanged = changed ? quandelleSaveChanged + 1 : 0;
    if (changed && quandelleSaveChanged < quandelleSaveRetries) {
      setTimeout(function () {
        quandelleSaving = false;
        quandelleSaveAgain = false;
        quandelleSave();
      }, quandelleSaveRetryMs);
      return;
    }
    quandelleSaving = false;
    if (error && !quandelleSaveFailed) console.error('ERROR: web: the files could not be kept in IndexedDB: ' + error);
    if (error) quandelleSaveFailed = true;
    if (quandelleSaveAgain) {
      quandelleSaveAgain = false;
      quandelleSave();
    }
  });
}
