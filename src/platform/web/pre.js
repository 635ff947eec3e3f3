// Run before the player's runtime starts.
//
// Browsers start an audio context suspended until the page's first gesture;
// SDL's browser port hands its context here to be resumed then. The first
// touch, click or key press of the page resumes it: a finger's touch counts
// as a gesture when it ends (touchend), a mouse's when it is pressed.
var autoResumeAudioContext = function (context, elements) {
  if (!elements) elements = [document, document.getElementById('canvas')];
  var gestures = ['keydown', 'mousedown', 'pointerup', 'touchend', 'click'];
  var listen = function (add) {
    gestures.forEach(function (event) {
      elements.forEach(function (element) {
        if (element) element[add ? 'addEventListener' : 'removeEventListener'](event, resume);
      });
    });
  };
  var resume = function () {
    if (context.state === 'suspended') context.resume();
  };
  var running = function () {
    if (context.state !== 'running') return;
    listen(false);
    context.removeEventListener('statechange', running);
  };
  context.addEventListener('statechange', running);
  listen(true);
  running();
};
