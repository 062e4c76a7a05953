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

  // Businesses close together on screen join into one round badge with their number, so that their
  // names never pile up; zooming in splits the badge again.
  var source = new Cesium.CustomDataSource('businesses');
  source.clustering.enabled = true;
  source.clustering.pixelRange = 44;
  source.clustering.minimumClusterSize = 2;
  viewer.dataSources.add(source);
  var badges = {};
  function badge(count, css) {
    var key = count + css;
    if (badges[key]) return badges[key];
    var size = count < 10 ? 34 : count < 100 ? 40 : 48, ratio = window.devicePixelRatio || 1;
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
    badges[key] = { image: canvas, size: size };
    return badges[key];
  }
  source.clustering.clusterEvent.addEventListener(function (entities, cluster) {
    var first = entities[0];
    var css = first && first.properties && first.properties.css ? first.properties.css.getValue() : palette[0];
    var b = badge(entities.length, css);
    cluster.label.show = false;
    cluster.point.show = false;
    cluster.billboard.show = true;
    cluster.billboard.image = b.image;
    cluster.billboard.width = b.size;
    cluster.billboard.height = b.size;
    cluster.billboard.verticalOrigin = Cesium.VerticalOrigin.CENTER;
    cluster.billboard.horizontalOrigin = Cesium.HorizontalOrigin.CENTER;
    cluster.billboard.id = cluster.label.id;
  });
  // The badges are laid out again after a move; the idle globe draws only on request.
  scene.camera.moveEnd.addEventListener(function () { scene.requestRender(); });
  var palette = ['#7CC4FF', '#2BD98B', '#FFB547', '#FF6B8B', '#B18CFF', '#4FE3E0', '#F2E85C', '#FF8F5C'];
  var flown = false;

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

  // Replaces every point with the given records: {name, category, city, country, lat, lon, address}.
  function setBusinesses(list) {
    source.entities.suspendEvents();
    source.entities.removeAll();
    var order = [], counts = {}, colors = {}, positions = [];
    (list || []).forEach(function (b) {
      var lat = Number(b.lat), lon = Number(b.lon);
      if (!isFinite(lat) || !isFinite(lon)) return;
      var city = b.city || '—';
      if (!(city in counts)) { counts[city] = 0; colors[city] = palette[order.length % palette.length]; order.push(city); }
      counts[city] += 1;
      var position = Cesium.Cartesian3.fromDegrees(lon, lat, 0);
      positions.push(position);
      var css = colors[city];
      source.entities.add({
        position: position,
        properties: { css: css },
        point: { pixelSize: 9, color: Cesium.Color.fromCssColorString(css),
                 outlineColor: Cesium.Color.fromCssColorString('#03060C'), outlineWidth: 2 },
        label: { text: String(b.name || '—'), font: '600 13px Inter, sans-serif',
                 fillColor: Cesium.Color.WHITE, outlineColor: Cesium.Color.BLACK, outlineWidth: 3,
                 style: Cesium.LabelStyle.FILL_AND_OUTLINE, pixelOffset: new Cesium.Cartesian2(8, -10),
                 horizontalOrigin: Cesium.HorizontalOrigin.LEFT,
                 scaleByDistance: new Cesium.NearFarScalar(2.0e5, 1.0, 6.0e6, 0.55),
                 translucencyByDistance: new Cesium.NearFarScalar(3.0e6, 1.0, 1.2e7, 0.0) }
      });
    });
    source.entities.resumeEvents();
    document.getElementById('business-count').textContent = String(positions.length);
    document.getElementById('city-count').textContent = String(order.length);
    showCities(order, counts, colors);
    if (!flown && positions.length > 0) {
      flown = true;
      var sphere = Cesium.BoundingSphere.fromPoints(positions);
      var range = Math.max(sphere.radius * 3.2, 4.0e5);
      scene.camera.flyToBoundingSphere(sphere, {
        duration: 2.5, offset: new Cesium.HeadingPitchRange(0, Cesium.Math.toRadians(-90), range) });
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
