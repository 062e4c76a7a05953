// The command center's globe: the session's businesses as points with their names on an offline globe.
// The process hands the records in through QuorvaneGlobe.setBusinesses; the page answers through
// window.QuorvaneBridge (log_info, log_error, close_window).
(function () {
  'use strict';

  function bridge(method, text) {
    try {
      if (window.QuorvaneBridge && window.QuorvaneBridge[method]) window.QuorvaneBridge[method](text);
    } catch (e) { /* the window goes on without its log */ }
  }

  window.addEventListener('error', function (e) {
    bridge('log_error', (e.message || 'error') + ' @ ' + (e.filename || '?') + ':' + (e.lineno || 0));
  });
  window.addEventListener('unhandledrejection', function (e) {
    bridge('log_error', 'unhandled rejection: ' + (e.reason && e.reason.message ? e.reason.message : e.reason));
  });

  document.getElementById('back').addEventListener('click', function () { bridge('close_window'); });

  // Offline: the Natural Earth II tiles that ship with CesiumJS, no ion token, no outside service.
  var viewer = new Cesium.Viewer('globe', {
    baseLayer: Cesium.ImageryLayer.fromProviderAsync(
      Cesium.TileMapServiceImageryProvider.fromUrl(Cesium.buildModuleUrl('Assets/Textures/NaturalEarthII'))),
    baseLayerPicker: false, geocoder: false, homeButton: false, sceneModePicker: false,
    navigationHelpButton: false, animation: false, timeline: false, fullscreenButton: false,
    infoBox: false, selectionIndicator: false, creditContainer: document.createElement('div'),
    requestRenderMode: true, maximumRenderTimeChange: Infinity
  });
  var scene = viewer.scene;
  scene.backgroundColor = Cesium.Color.fromCssColorString('#03060C');
  scene.globe.baseColor = Cesium.Color.fromCssColorString('#0B1A2E');
  scene.globe.enableLighting = false;
  scene.fog.enabled = false;
  scene.camera.setView({ destination: Cesium.Cartesian3.fromDegrees(35, 39, 2.2e7) });
  // The closest the first flight comes: a city's places spread over the window.
  var MIN_RANGE = 2.0e4;

  // The marks are drawn by primitives of our own and laid out before every frame in which the view or
  // the places changed (QuorvaneLayout): close places share one numbered badge, and a name shows only
  // beside a place drawn alone where it covers nothing else.
  var NAME_FONT = '600 13px Inter, "Liberation Sans", sans-serif';
  var POINT_SIZE = 9, POINT_OUTLINE = 2, NAME_OUTLINE = 3;
  var always = Number.POSITIVE_INFINITY;  // marks are hidden behind the globe by the layout, not by depth
  var points = scene.primitives.add(new Cesium.PointPrimitiveCollection());
  var names = scene.primitives.add(new Cesium.LabelCollection({ scene: scene }));
  var badgeMarks = scene.primitives.add(new Cesium.BillboardCollection({ scene: scene }));
  var places = [];  // {position, point, name, width}
  var measure = document.createElement('canvas').getContext('2d');
  measure.font = NAME_FONT;
  var palette = ['#7CC4FF', '#2BD98B', '#FFB547', '#FF6B8B', '#B18CFF', '#4FE3E0', '#F2E85C', '#FF8F5C'];

  function badgeSize(count) { return count < 10 ? 34 : count < 100 ? 40 : 48; }
  var badgeImages = {};
  function badgeImage(count, css) {
    var key = count + css;
    if (badgeImages[key]) return badgeImages[key];
    var size = badgeSize(count), ratio = window.devicePixelRatio || 1;
    var canvas = document.createElement('canvas');
    canvas.width = canvas.height = Math.round(size * ratio);
    var g = canvas.getContext('2d');
    g.scale(ratio, ratio);
    g.beginPath();
    g.arc(size / 2, size / 2, size / 2 - 3, 0, 2 * Math.PI);
    g.fillStyle = css;
    g.globalAlpha = 0.92;
    g.fill();
    g.globalAlpha = 1;
    g.lineWidth = 3;
    g.strokeStyle = 'rgba(3, 6, 12, 0.85)';
    g.stroke();
    g.fillStyle = '#03060C';
    g.font = '700 ' + (count < 100 ? 14 : 13) + 'px Inter, "Liberation Sans", sans-serif';
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.fillText(String(count), size / 2, size / 2 + 1);
    badgeImages[key] = canvas;
    return canvas;
  }

  var LAYOUT = {
    range: 44, pointSize: POINT_SIZE + 2 * POINT_OUTLINE, badgeSize: badgeSize,
    labelX: 11, labelHeight: 16 + 2 * NAME_OUTLINE, gap: 3
  };
  var dirty = true, lastView = null, lastCounts = null;
  var scratch = new Cesium.Cartesian2();

  function viewKey() {
    var c = scene.camera;
    return [c.positionWC.x, c.positionWC.y, c.positionWC.z, c.directionWC.x, c.directionWC.y, c.directionWC.z,
            c.upWC.x, c.upWC.y, c.upWC.z, scene.canvas.clientWidth, scene.canvas.clientHeight].join(',');
  }

  function arrange() {
    var key = viewKey();
    if (!dirty && key === lastView) return;
    dirty = false;
    lastView = key;
    var occluder = new Cesium.EllipsoidalOccluder(scene.globe.ellipsoid, scene.camera.positionWC);
    var shown = [], screen = [];
    places.forEach(function (p, i) {
      var at = occluder.isPointVisible(p.position) &&
               Cesium.SceneTransforms.wgs84ToWindowCoordinates(scene, p.position, scratch);
      p.point.show = false;
      p.name.show = false;
      if (!at) return;
      shown.push(i);
      screen.push({ x: at.x, y: at.y, width: p.width });
    });
    var layout = QuorvaneLayout.arrange(screen, LAYOUT);
    layout.alone.forEach(function (k) { places[shown[k]].point.show = true; });
    layout.named.forEach(function (k) { places[shown[k]].name.show = true; });
    badgeMarks.removeAll();
    layout.groups.forEach(function (g) {
      var first = places[shown[g.members[0]]];
      // On the globe under the badge's screen spot, so that it is drawn exactly where it was laid out.
      var at = scene.camera.pickEllipsoid(new Cesium.Cartesian2(g.x, g.y), scene.globe.ellipsoid) || first.position;
      var css = first.css, count = g.members.length;
      var mark = badgeMarks.add({ position: at, width: g.size, height: g.size,
                                  disableDepthTestDistance: always });
      mark.setImage('badge-' + count + css, badgeImage(count, css));
    });
    lastCounts = { places: shown.length, badges: layout.groups.length, names: layout.named.length };
  }
  scene.preRender.addEventListener(arrange);

  function showCities(order, counts, colors) {
    var box = document.getElementById('cities');
    box.textContent = '';
    order.slice(0, 12).forEach(function (city) {
      var row = document.createElement('div');
      row.className = 'row';
      var name = document.createElement('span');
      var dot = document.createElement('i');
      dot.style.background = colors[city];
      name.appendChild(dot);
      name.appendChild(document.createTextNode(city));
      var n = document.createElement('b');
      n.textContent = String(counts[city]);
      row.appendChild(name);
      row.appendChild(n);
      box.appendChild(row);
    });
  }

  // After the first flight to the places, one line for the log with what the view shows.
  var flown = false, reportView = false;
  scene.postRender.addEventListener(function () {
    if (!reportView || !lastCounts) return;
    reportView = false;
    bridge('log_info', 'view: ' + lastCounts.places + ' places, ' + lastCounts.badges + ' badges, ' +
                       lastCounts.names + ' names');
  });

  // Replaces every point with the given records: {name, category, city, country, lat, lon, address}.
  function setBusinesses(list) {
    points.removeAll();
    names.removeAll();
    places = [];
    var order = [], counts = {}, colors = {}, positions = [];
    (list || []).forEach(function (b) {
      var lat = Number(b.lat), lon = Number(b.lon);
      if (!isFinite(lat) || !isFinite(lon)) return;
      var city = b.city || '—';
      if (!(city in counts)) { counts[city] = 0; colors[city] = palette[order.length % palette.length]; order.push(city); }
      counts[city] += 1;
      var position = Cesium.Cartesian3.fromDegrees(lon, lat, 0);
      positions.push(position);
      var css = colors[city], text = String(b.name || '—');
      places.push({
        position: position, css: css,
        width: Math.ceil(measure.measureText(text).width) + 2 * NAME_OUTLINE,
        point: points.add({ position: position, pixelSize: POINT_SIZE, color: Cesium.Color.fromCssColorString(css),
                            outlineColor: Cesium.Color.fromCssColorString('#03060C'), outlineWidth: POINT_OUTLINE,
                            disableDepthTestDistance: always, show: false }),
        name: names.add({ position: position, text: text, font: NAME_FONT, show: false,
                          fillColor: Cesium.Color.WHITE, outlineColor: Cesium.Color.BLACK, outlineWidth: NAME_OUTLINE,
                          style: Cesium.LabelStyle.FILL_AND_OUTLINE, pixelOffset: new Cesium.Cartesian2(LAYOUT.labelX, 0),
                          horizontalOrigin: Cesium.HorizontalOrigin.LEFT, verticalOrigin: Cesium.VerticalOrigin.CENTER,
                          disableDepthTestDistance: always })
      });
    });
    dirty = true;
    document.getElementById('business-count').textContent = String(positions.length);
    document.getElementById('city-count').textContent = String(order.length);
    showCities(order, counts, colors);
    if (!flown && positions.length > 0) {
      flown = true;
      var sphere = Cesium.BoundingSphere.fromPoints(positions);
      var range = Math.max(sphere.radius * 3.2, MIN_RANGE);
      scene.camera.flyToBoundingSphere(sphere, {
        duration: 2.5, offset: new Cesium.HeadingPitchRange(0, Cesium.Math.toRadians(-90), range),
        complete: function () { reportView = true; scene.requestRender(); } });
    }
    scene.requestRender();
    return true;
  }

  window.QuorvaneGlobe = { setBusinesses: setBusinesses };

  // "ready" once the first tiles are drawn.
  var ready = false;
  var removeReady = scene.postRender.addEventListener(function () {
    if (ready || !scene.globe.tilesLoaded) return;
    ready = true;
    bridge('log_info', 'ready');
    setTimeout(function () { removeReady(); }, 0);
  });
})();
